#pragma once
// The plain lists a printer capability query returns: paper sources (trays) and papers with their
// sizes and printable areas. Filled by the capability reader (CKVPrinterProps) and read by the
// property block writer.
#include <string>
#include <vector>

#include "platform/types.h"

// One paper source: the driver's bin number and its name (at most 24 characters; empty for the
// default tray).
struct Tray {
    WORD id = 0;
    std::u16string name;
};

// One paper. Sizes and the printable area are in tenths of a millimetre. A new entry has the area
// 0, 0, 0, 0; an area that could not be measured is -1 in all four fields.
class CKVPaperInfo {
public:
    CKVPaperInfo() = default;
    CKVPaperInfo(DWORD paperId, DWORD width, DWORD length, std::u16string name)
        : m_paperId(paperId), m_width(width), m_length(length), m_name(std::move(name)) {}

    // True when all four area values are 0 or more: only then is the area sent.
    bool HasArea() const { return m_areaLeft >= 0 && m_areaTop >= 0 && m_areaWidth >= 0 && m_areaHeight >= 0; }
    void SetArea(LONG left, LONG top, LONG width, LONG height) {
        m_areaLeft = left;
        m_areaTop = top;
        m_areaWidth = width;
        m_areaHeight = height;
    }
    void MarkAreaNotMeasured() { SetArea(-1, -1, -1, -1); }

    DWORD m_paperId = 0;
    DWORD m_width = 0;
    DWORD m_length = 0;
    std::u16string m_name;  // at most 64 characters
    LONG m_areaLeft = 0;
    LONG m_areaTop = 0;
    LONG m_areaWidth = 0;
    LONG m_areaHeight = 0;
};

// The papers in the order added; the list owns its entries.
class CKVPaperInfoList {
public:
    CKVPaperInfoList() = default;
    CKVPaperInfoList(const CKVPaperInfoList&) = delete;
    CKVPaperInfoList& operator=(const CKVPaperInfoList&) = delete;
    virtual ~CKVPaperInfoList();

    void Add(const CKVPaperInfo& entry);
    // An entry with the area 0, 0, 0, 0.
    void Add(DWORD paperId, DWORD width, DWORD length, const std::u16string& name);
    // An index outside 0 to GetCount()-1 raises the framework's invalid-argument exception.
    CKVPaperInfo& GetAt(size_t index);
    const CKVPaperInfo& GetAt(size_t index) const;
    size_t GetCount() const { return m_entries.size(); }
    void RemoveAll();

private:
    std::vector<CKVPaperInfo*> m_entries;  // owned
};
