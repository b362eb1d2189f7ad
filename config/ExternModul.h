#pragma once
// A record kept only for the configuration's archive form: older archives carry a list of them,
// which a reader skips.
#include <string>

#include "platform/framework/Archive.h"

class CExternModul : public CSerialObject {
    KV_DECLARE_SERIAL(CExternModul)

public:
    CExternModul() = default;
    ~CExternModul() override = default;
    // Two texts; the second-declared one is stored first.
    void Serialize(CArchive& ar) override;

    std::u16string m_first;
    std::u16string m_second;
};
