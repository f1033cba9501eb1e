#include "services/transfer/receiver_probe.h"

#include "net/http_client.h"
#include "services/transfer/transfer_protocol.h"
#include "support/errors.h"
#include "support/json.h"

namespace ferlox {

namespace {

// A receiver on this computer answers at once; a program that holds the port but never
// answers must not hold the window's start-up for long.
constexpr net::StepLimits kProbeLimits{std::chrono::seconds(2), std::chrono::seconds(2)};
// A /health answer is a few hundred bytes.
constexpr net::AnswerBounds kProbeAnswer{16 * 1024, std::chrono::seconds(2)};

} // namespace

QCoro::Task<bool> answersAsFerloxReceiver(QString host, quint16 port)
{
    net::HttpClient client(kProbeLimits.open);
    try {
        const net::ClientResponse response =
            co_await client.get(net::makeUrl(host, port, protocol::route::kHealth), kProbeLimits, kProbeAnswer);
        if (response.status != 200)
            co_return false;
        const std::optional<Json> body = tryParseJson(response.body);
        if (!body || !body->is_object())
            co_return false;
        const auto status = body->find(protocol::field::kStatus);
        co_return status != body->end() && status->is_string()
            && status->get<std::string>() == protocol::kHealthyStatus;
    } catch (const RecoverableError &) {
        co_return false;
    }
}

} // namespace ferlox
