#include "foundation/XHyperLinkMessage.h"

#include "platform/messages.h"

namespace kv::foundation {

// The platform keeps one number per name and state folder; asking again costs a table look-up.
UINT XHyperLinkClickedMessage() { return RegisterWindowMessageW(u"WM_XHYPERLINK_CLICKED"); }

}  // namespace kv::foundation
