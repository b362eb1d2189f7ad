// The Schannel stand-in's record protection: EncryptMessage makes one TLS record of one message,
// DecryptMessage opens one record in place and points at the bytes behind it.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <vector>

#include "platform/SspiInternal.h"

using namespace kv::platform::sspi;

namespace {

SecBuffer* FindBuffer(PSecBufferDesc message, ULONG type) {
    for (ULONG i = 0; i < message->cBuffers; ++i)
        if (message->pBuffers[i].BufferType == type) return &message->pBuffers[i];
    return nullptr;
}

}  // namespace

SECURITY_STATUS EncryptMessage(PCtxtHandle handle, ULONG /*qop*/, PSecBufferDesc message, ULONG /*sequenceNo*/) {
    std::shared_ptr<Context> context = FindContext(handle);
    if (context == nullptr || !context->established || context->failed) return SEC_E_INVALID_HANDLE;
    if (message == nullptr || message->pBuffers == nullptr) return SEC_E_INVALID_PARAMETER;
    SecBuffer* header = FindBuffer(message, SECBUFFER_STREAM_HEADER);
    SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
    SecBuffer* trailer = FindBuffer(message, SECBUFFER_STREAM_TRAILER);
    if (header == nullptr || data == nullptr || trailer == nullptr || header->pvBuffer == nullptr ||
        trailer->pvBuffer == nullptr || data->pvBuffer == nullptr || data->cbBuffer == 0 ||
        header->cbBuffer < kStreamHeader)
        return SEC_E_INVALID_PARAMETER;
    if (data->cbBuffer > kMaxMessage) return SEC_E_INVALID_PARAMETER;
    ERR_clear_error();
    if (SSL_write(context->ssl, data->pvBuffer, static_cast<int>(data->cbBuffer)) != static_cast<int>(data->cbBuffer))
        return SEC_E_INTERNAL_ERROR;
    std::vector<BYTE> record(static_cast<size_t>(BIO_ctrl_pending(context->out)));
    if (!record.empty()) BIO_read(context->out, record.data(), static_cast<int>(record.size()));
    // One message of at most the maximum size is one record; its bytes are laid out over header,
    // data and trailer so that the three, read one after the other, are the record.
    if (RecordSize(record.data(), record.size()) != record.size() ||
        record.size() < kStreamHeader + data->cbBuffer ||
        record.size() - kStreamHeader - data->cbBuffer > trailer->cbBuffer)
        return SEC_E_INTERNAL_ERROR;
    const size_t tail = record.size() - kStreamHeader - data->cbBuffer;
    std::memcpy(header->pvBuffer, record.data(), kStreamHeader);
    std::memcpy(data->pvBuffer, record.data() + kStreamHeader, data->cbBuffer);
    std::memcpy(trailer->pvBuffer, record.data() + kStreamHeader + data->cbBuffer, tail);
    header->cbBuffer = kStreamHeader;
    trailer->cbBuffer = static_cast<ULONG>(tail);
    return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(PCtxtHandle handle, PSecBufferDesc message, ULONG /*sequenceNo*/, ULONG* qop) {
    if (qop != nullptr) *qop = 0;
    std::shared_ptr<Context> context = FindContext(handle);
    if (context == nullptr || !context->established) return SEC_E_INVALID_HANDLE;
    if (message == nullptr || message->pBuffers == nullptr || message->cBuffers < 4) return SEC_E_INVALID_PARAMETER;
    SecBuffer* buffers = message->pBuffers;
    if (buffers[0].BufferType != SECBUFFER_DATA || (buffers[0].cbBuffer > 0 && buffers[0].pvBuffer == nullptr))
        return SEC_E_INVALID_PARAMETER;
    if (context->failed) return SEC_E_DECRYPT_FAILURE;
    BYTE* bytes = static_cast<BYTE*>(buffers[0].pvBuffer);
    const size_t length = buffers[0].cbBuffer;
    const size_t record = RecordSize(bytes, length);
    if (record > kRecordHeader + kMaxRecordBody) {
        context->failed = true;
        return SEC_E_ILLEGAL_MESSAGE;
    }
    if (record == 0 || record > length) {
        buffers[1] = SecBuffer{static_cast<ULONG>(record == 0 ? kRecordHeader - length : record - length),
                               SECBUFFER_MISSING, nullptr};
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    BIO_write(context->in, bytes, static_cast<int>(record));
    std::vector<BYTE> plain(kMaxRecordBody);
    ERR_clear_error();
    const int got = SSL_read(context->ssl, plain.data(), static_cast<int>(plain.size()));
    SECURITY_STATUS status = SEC_E_OK;
    size_t plainLength = 0;
    if (got > 0) {
        plainLength = static_cast<size_t>(got);
    } else {
        const int error = SSL_get_error(context->ssl, got);
        if (error == SSL_ERROR_ZERO_RETURN) {
            status = SEC_I_CONTEXT_EXPIRED;  // the peer closed the session (close_notify)
        } else if (error != SSL_ERROR_WANT_READ) {
            // A record that fails its integrity check ends the session: TLS allows no recovery.
            context->failed = true;
            return SEC_E_DECRYPT_FAILURE;
        }
        // WANT_READ: the record carried no application data (an alert of warning level).
    }
    // Plain text is never longer than the record's body, so it fits in place behind the head.
    std::memcpy(bytes + kRecordHeader, plain.data(), plainLength);
    buffers[0] = SecBuffer{static_cast<ULONG>(kRecordHeader), SECBUFFER_STREAM_HEADER, bytes};
    buffers[1] = SecBuffer{static_cast<ULONG>(plainLength), SECBUFFER_DATA, bytes + kRecordHeader};
    buffers[2] = SecBuffer{static_cast<ULONG>(record - kRecordHeader - plainLength), SECBUFFER_STREAM_TRAILER,
                           bytes + kRecordHeader + plainLength};
    buffers[3] = record < length ? SecBuffer{static_cast<ULONG>(length - record), SECBUFFER_EXTRA, bytes + record}
                                 : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    return status;
}
