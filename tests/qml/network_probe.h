#pragma once

// Counts every network request a QML engine makes: a picture of rich text ("<img src=…>"),
// a remote image source, anything fetched through the engine. The screens must make none, so
// the tests read the count before and after showing texts from outside.
#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <atomic>

namespace ferlox::test {

class CountingNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager *create(QObject *parent) override { return new Manager(parent); }

    // Requests so far, of every engine that uses this factory (pictures load on a thread).
    static int requests() { return counter().load(); }

private:
    static std::atomic<int> &counter()
    {
        static std::atomic<int> count{0};
        return count;
    }

    class Manager : public QNetworkAccessManager {
    public:
        using QNetworkAccessManager::QNetworkAccessManager;

    protected:
        QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                     QIODevice *outgoingData) override
        {
            ++counter();
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        }
    };
};

} // namespace ferlox::test
