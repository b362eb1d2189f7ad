#pragma once
// Keeps the Windows error code of the last failed step, so that a caller can ask for it after a
// FALSE result.
#include "platform/types.h"

class CErrorHandler {
public:
    CErrorHandler() = default;
    virtual ~CErrorHandler() = default;

    virtual DWORD GetError() const { return m_dwError; }
    virtual void SetError(DWORD code) { m_dwError = code; }

private:
    DWORD m_dwError = 0;
};
