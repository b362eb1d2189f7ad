#pragma once
// The registered window message "WM_XHYPERLINK_CLICKED": the hyperlink control's click notification to its
// parent. Registered on first use; the number is the same in every process that registers the name.
#include "platform/types.h"

namespace kv::foundation {

UINT XHyperLinkClickedMessage();

}  // namespace kv::foundation
