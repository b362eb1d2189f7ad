#pragma once
// Owning holders of what the PrintTicket handler gets from the system: the error text of a library
// call and a memory stream.
#include <utility>

#include "platform/hglobal.h"
#include "platform/oleauto.h"

namespace kv::capabilities {

// The error text of a PrintTicket library call: null before every call (Out), freed only when the
// library set it.
class CErrorText {
public:
    CErrorText() = default;
    ~CErrorText() { Free(); }
    CErrorText(const CErrorText&) = delete;
    CErrorText& operator=(const CErrorText&) = delete;
    BSTR* Out() {
        Free();
        return &m_text;
    }
    void Free() {
        if (m_text != nullptr) SysFreeString(m_text);
        m_text = nullptr;
    }
    std::u16string Text() const { return m_text != nullptr ? std::u16string(m_text) : std::u16string(); }

private:
    BSTR m_text = nullptr;
};

// One reference to a memory stream over a block it frees, released when the holder goes.
class CStreamHolder {
public:
    CStreamHolder() = default;
    ~CStreamHolder() { Reset(); }
    CStreamHolder(const CStreamHolder&) = delete;
    CStreamHolder& operator=(const CStreamHolder&) = delete;
    bool Create() {
        Reset();
        return CreateStreamOnHGlobal(nullptr, TRUE, &m_stream) == S_OK && m_stream != nullptr;
    }
    IStream* Get() const { return m_stream; }
    // A further reference, for a callee that releases the one it is given.
    IStream* Share() const {
        m_stream->AddRef();
        return m_stream;
    }
    // Hands this holder's reference to a callee that releases it.
    IStream* Release() { return std::exchange(m_stream, nullptr); }
    void Rewind() const {
        const LARGE_INTEGER_ start{0};
        m_stream->Seek(start, STREAM_SEEK_SET, nullptr);
    }
    void Reset() {
        if (m_stream != nullptr) m_stream->Release();
        m_stream = nullptr;
    }

private:
    IStream* m_stream = nullptr;
};

}  // namespace kv::capabilities
