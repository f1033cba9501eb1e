#pragma once

// The transfer protocol's numbers and names, in one place: ports, routes, the names of
// query parameters and JSON fields on the wire, the chunk size, the sealing overhead and the
// bounds derived from them. The receiver, the senders, the downloaders and the command line
// take them from here, so a peer and this program never disagree about a spelling.

#include <QString>
#include <QtGlobal>

namespace ferlox::protocol {

// Ports: discovery datagrams and the HTTP receiver.
constexpr quint16 kDiscoveryPort = 40445;
constexpr quint16 kTransferPort = 40446;

// The transfer port as text, for user texts and help lines that name it.
inline QString transferPortText()
{
    return QString::number(kTransferPort);
}

// Routes of the receiver.
namespace route {
constexpr QLatin1String kHealth{"/health"};
constexpr QLatin1String kUploadStatus{"/upload-status"};
constexpr QLatin1String kUploadChunk{"/upload-chunk"};
constexpr QLatin1String kUpload{"/upload"};
constexpr QLatin1String kOffers{"/offers"};
constexpr QLatin1String kOfferChunk{"/offer-chunk"};
constexpr QLatin1String kOfferComplete{"/offer-complete"};
} // namespace route

// Query parameters of the routes.
namespace query {
constexpr QLatin1String kId{"id"};
constexpr QLatin1String kName{"name"};
constexpr QLatin1String kSize{"size"};
constexpr QLatin1String kOffset{"offset"};
constexpr QLatin1String kEncrypted{"encrypted"};
constexpr QLatin1String kSenderKey{"senderKey"};
constexpr QLatin1String kReceiverKey{"receiverKey"};
constexpr QLatin1String kRejected{"rejected"};
// Optional, on /upload-status, /upload-chunk and /upload: the folder the file travels in,
// relative to the parent of the folder the user chose ("旅行 照片/2024"), segments joined
// by "/", and the id of the send action (a UUID) it belongs to. A receiver that does not
// know them stores the file flat.
constexpr QLatin1String kPath{"path"};
constexpr QLatin1String kBatch{"batch"};
// The value of a flag parameter that is set ("encrypted", "rejected").
constexpr QLatin1String kFlagSet{"1"};
} // namespace query

// JSON fields of the answers (/health, /offers).
namespace field {
constexpr const char *kStatus = "status";
constexpr const char *kPublicKey = "publicKey";
constexpr const char *kId = "id";
constexpr const char *kName = "name";
constexpr const char *kSize = "size";
constexpr const char *kCreatedAt = "createdAt";
constexpr const char *kSenderPublicKey = "senderPublicKey";
// Optional in an offer of /offers, both strings: the folder of the offered file, as the
// `path` parameter, and the id of the send action it belongs to, as the `batch` parameter
// (one per send action). A downloader that does not know them stores the file flat.
constexpr const char *kFolder = "folder";
constexpr const char *kBatch = "batch";
} // namespace field

// The "status" of a healthy receiver's /health answer.
constexpr const char *kHealthyStatus = "ferlox-ok";

// Plain bytes per chunk that this system's senders and offer routes send.
constexpr qsizetype kChunkSize = 4 * 1024 * 1024;
// A sealed chunk: a 12-byte nonce and a 16-byte tag around the ciphertext.
constexpr qsizetype kNonceLength = 12;
constexpr qsizetype kTagLength = 16;
constexpr qsizetype kSealOverhead = kNonceLength + kTagLength;
// The largest chunk this system sends, sealed.
constexpr qsizetype kMaxSealedChunk = kChunkSize + kSealOverhead;
// Other senders may use larger chunks: the receiver takes up to four times this system's
// chunk, sealed, in one /upload-chunk body; a larger body is refused with 413 unread.
constexpr qsizetype kMaxChunksPerBody = 4;
constexpr qsizetype kMaxChunkBodyBytes = kMaxChunksPerBody * kChunkSize + kSealOverhead;

} // namespace ferlox::protocol
