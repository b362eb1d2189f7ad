#pragma once
// What the default printer observer calls, on its own thread, when the user's default printer changed.
#include "platform/types.h"

class CDefaultPrinterListener {
public:
    // Both names may be null (then nothing is to be done).
    virtual void DefaultPrinterChanged(LPCWSTR oldName, LPCWSTR newName) = 0;

protected:
    ~CDefaultPrinterListener() = default;
};
