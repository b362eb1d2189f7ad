#pragma once
// The flags of one printer-properties request, in the order the protocol handler fills them from the
// flag word of a properties command. Each flag is 0 or 1.
#include "platform/types.h"

struct PropertyRequestOptions {
    BYTE EmptyProps = 0;   // nothing is queried from the printer
    BYTE Comments = 0;     // comment and location
    BYTE Color = 0;        // colour information
    BYTE Capability2 = 0;  // capability bit 0x2 stays
    BYTE SecurePrint = 0;  // capability bit 0x1 stays
    BYTE Punch = 0;
    BYTE Staple = 0;
    BYTE Bind = 0;
    BYTE NUp = 0;
    BYTE ZippedPPD = 0;    // the zipped PPD block instead of the property block

    // A complete request is answered with the whole block, any other with the parts it selects.
    bool IsComplete() const {
        if (ZippedPPD == 1) return true;
        return EmptyProps == 0 && Comments == 1 && Color == 1 && Capability2 == 1 && SecurePrint == 1 &&
               Punch == 1 && Staple == 1 && Bind == 1 && NUp == 1;
    }
};
