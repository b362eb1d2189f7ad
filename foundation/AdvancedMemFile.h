#pragma once
// A framework memory file with a deep copy: the cached printer property blocks are copied into
// request results and back without sharing their buffer.
#include "platform/framework/MemFile.h"

class CAdvMemFile : public CMemFile {
public:
    explicit CAdvMemFile(UINT growBytes = 1024) : CMemFile(growBytes) {}
    // A memory file with a grow step of 1024 bytes holding a copy of source.
    CAdvMemFile(const CAdvMemFile& source);
    ~CAdvMemFile() override;

    // Replaces the content by a copy of source's bytes (position 0). An empty source leaves this
    // file empty. The copy sits in a buffer of exactly the source's length and cannot grow (grow
    // step 0): writing past its end raises CMemoryException. A failed allocation is logged and
    // raises CMemoryException, leaving this file empty.
    CAdvMemFile& operator=(const CAdvMemFile& source);
};
