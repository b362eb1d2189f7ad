#pragma once
// The walk shared by the system printer enumerator (CPrinterIter) and the saved-printer enumerator
// (CPrinterSettingIter): GetFirst/GetNext move an index and let the derived class fill the item.
#include "platform/types.h"

template <class T>
class CBaseIter {
public:
    virtual ~CBaseIter() = default;

    virtual bool Initialize() = 0;

    virtual bool GetFirst(T* out) {
        if (out == nullptr || !IsInitialized()) return false;
        m_index = 0;
        return GetCurrent(out);
    }

    virtual bool GetNext(T* out) {
        if (out == nullptr || !IsInitialized()) return false;
        ++m_index;
        return GetCurrent(out);
    }

    virtual bool IsInitialized() const = 0;
    virtual bool GetCurrent(T* out) = 0;

protected:
    DWORD m_index = 0;
};
