#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct z_stream_s;

namespace lumo {

// The raw-deflate inflater of one WebSocket connection (RFC 7692). It keeps
// its state and its 32 KiB window from message to message, so a server that
// compresses with context takeover can refer back into earlier messages.
class WsInflater
{
public:
    enum class Result {
        Ok,
        Failed, // errorText() says why; the stream has been freed
        TooBig, // the output passed the limit; the rest was not inflated
    };

    WsInflater();
    ~WsInflater();
    WsInflater(const WsInflater&) = delete;
    WsInflater& operator=(const WsInflater&) = delete;

    // Feeds size bytes and appends what they inflate to out, in steps of at
    // most 64 KiB written in place. Stops with TooBig as soon as the appended
    // output exceeds limit, so a small hostile payload cannot make it
    // allocate without bound (beyond one step and the doubling of out).
    Result inflate(const char* data, qsizetype size, QByteArray& out, qsizetype limit);

    // "zlib r=<code> msg=<text>" of the last failure.
    QString errorText() const { return m_error; }

    // Ends and frees the stream; the next inflate starts a fresh one.
    void reset();

private:
    struct StreamDeleter
    {
        void operator()(z_stream_s* stream) const;
    };
    std::unique_ptr<z_stream_s, StreamDeleter> m_stream;
    QString m_error;
};

} // namespace lumo
