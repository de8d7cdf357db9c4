#include "net/wsinflater.h"

#include <zlib.h>

#include <algorithm>

namespace lumo {

namespace {

constexpr qsizetype stepBytes = 64 * 1024;

QString zlibError(int code, const char* msg)
{
    return QStringLiteral("zlib r=%1 msg=%2").arg(code).arg(QString::fromLatin1(msg ? msg : ""));
}

} // namespace

void WsInflater::StreamDeleter::operator()(z_stream_s* stream) const
{
    inflateEnd(stream);
    delete stream;
}

WsInflater::WsInflater() = default;

WsInflater::~WsInflater() = default;

void WsInflater::reset()
{
    m_stream.reset();
}

WsInflater::Result WsInflater::inflate(const char* data, qsizetype size, QByteArray& out,
                                       qsizetype limit)
{
    if (!m_stream) {
        auto* s = new z_stream{};
        const int r = inflateInit2(s, -15);
        if (r != Z_OK) {
            m_error = zlibError(r, s->msg);
            delete s;
            return Result::Failed;
        }
        m_stream.reset(s);
    }
    z_stream* s = m_stream.get();
    // zlib counts in uInt; a frame is at most 64 MiB, well inside it.
    s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s->avail_in = uInt(size);

    // Inflated straight into the end of `out`, which grows by doubling: no
    // bounce buffer, no copy per step.
    const qsizetype start = out.size();
    // A feed's small messages inflate to about eight times their size.
    qsizetype step = std::clamp<qsizetype>(size * 8, 4096, stepBytes);
    for (;;) {
        const qsizetype at = out.size();
        if (out.capacity() - at < step) {
            // Doubling, but never far past the limit.
            const qsizetype cap = std::max(at + step, start + limit + step);
            out.reserve(std::min(std::max(at + step, 2 * at), cap));
        }
        out.resize(at + step);
        s->next_out = reinterpret_cast<Bytef*>(out.data() + at);
        s->avail_out = uInt(step);
        const int r = ::inflate(s, Z_NO_FLUSH);
        const qsizetype produced = step - qsizetype(s->avail_out);
        out.resize(at + produced);
        // Z_BUF_ERROR only means no progress was possible: all input was used
        // up by the previous step, which happened to fill the buffer exactly.
        const bool idle = r == Z_BUF_ERROR && s->avail_in == 0;
        if (r != Z_OK && r != Z_STREAM_END && !idle) {
            m_error = zlibError(r, s->msg);
            reset();
            return Result::Failed;
        }
        if (out.size() - start > limit)
            return Result::TooBig;
        if (r == Z_STREAM_END && s->avail_in > 0) {
            // The server ended its deflate stream (a final block) and sent more:
            // feeding it again would make no progress, for ever.
            m_error = QStringLiteral("zlib r=%1 msg=input after the end of the stream").arg(r);
            reset();
            return Result::Failed;
        }
        if (idle || (s->avail_in == 0 && produced < step))
            return Result::Ok;
        step = stepBytes;
    }
}

} // namespace lumo
