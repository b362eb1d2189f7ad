#pragma once
// The send records of message 0x443: SendDLLEx copies the host's bytes into a record kept in this
// table and posts only the record's key. The UI thread takes the record out by its key, so a message
// whose lParam was not made by this process (or was already used) finds nothing and frees nothing.
#include <memory>
#include <vector>

#include "platform/types.h"
#include "protocol/VCConn.h"

using SendRecord = CInboundChunk;

namespace kv::host {

// A non-zero key; 0 when the table cannot take the record (out of memory).
LPARAM AddSendRecord(std::unique_ptr<SendRecord> record);
// The record of key, removed from the table; null for an unknown key.
std::unique_ptr<SendRecord> TakeSendRecord(LPARAM key);
// Frees every record still in the table (their messages were dropped with the window).
void ClearSendRecords();
size_t SendRecordCount();

}  // namespace kv::host
