// The game server's status ping: handshake into the status state, one status request, and the
// JSON document of the answer. Everything the server sends is untrusted and bounded.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "api/pack_files.h"
#include "api_base/text.h"
#include "platform/net_socket.h"
#include "util/utf8.h"

namespace api {

namespace {

using Clock = std::chrono::steady_clock;
using util::Json;

constexpr uint16_t kDefaultPort = 25565;
constexpr uint32_t kProtocolVersion = 763;
constexpr size_t kMaxPlayerNames = 12;

const char *const kNotFound = "Сервер не найден";
const char *const kNoAnswer = "Сервер не отвечает";

// Reads the answer through a small buffer, every wait cut to what is left of the answer's time.
class AnswerReader {
  public:
    // The time for the whole answer starts here, so build the reader after connecting and sending;
    // otherwise those stages would use up the answer's time.
    AnswerReader(platform::TcpStream &stream, const PingLimits &limits)
        : stream_(stream), read_(limits.read), deadline_(Clock::now() + limits.answer) {}

    // Nothing is returned at the end of the stream, on a read error and on running out of time
    // alike; callers cannot tell them apart.
    std::optional<uint8_t> next_byte() {
        if (pos_ == len_ && !fill())
            return std::nullopt;
        return static_cast<uint8_t>(buf_[pos_++]);
    }

    // Takes what is buffered first and refills as needed, so bytes that arrived together with the
    // length prefix are not lost. When it returns false, `out` holds the part read so far.
    bool read_exact(std::string &out, size_t n) {
        out.clear();
        out.reserve(n);
        while (out.size() < n) {
            if (pos_ == len_ && !fill())
                return false;
            size_t take = std::min(n - out.size(), len_ - pos_);
            out.append(buf_ + pos_, take);
            pos_ += take;
        }
        return true;
    }

  private:
    // Called only once every buffered byte has been used, since it overwrites the buffer from the
    // start. With 5000 ms per read and 1200 ms left of the answer, it waits at most 1200 ms; with
    // less than one whole millisecond left it gives up.
    bool fill() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        auto wait = std::min(read_, left);
        if (wait.count() <= 0)
            return false;
        auto n = stream_.read_some(buf_, sizeof(buf_), wait);
        if (!n || *n == 0)
            return false;
        // Positions change only after a successful read, so a failed refill leaves the buffer
        // empty instead of offering old bytes again.
        pos_ = 0;
        len_ = *n;
        return true;
    }

    platform::TcpStream &stream_;
    std::chrono::milliseconds read_;
    Clock::time_point deadline_;
    char buf_[16384];
    size_t pos_ = 0;
    size_t len_ = 0;
};

// The numbers come from the server, so a negative value, a fraction, a string or null becomes 0
// instead of reaching get with the wrong type.
uint64_t count_or_zero(const Json &v) {
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return 0;
}

// The whole text must be a number up to 65535: "+25570" gives 25570, while "", "-1", "80x" and
// "70000" give nothing, which the caller turns into the default port.
std::optional<uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Puts the body's length in front as a VarInt; the length counts the body without the prefix
// itself.
std::string frame(std::string_view body) {
    std::string packet;
    write_varint(static_cast<uint32_t>(body.size()), packet);
    packet.append(body);
    return packet;
}

} // namespace

ServerAddress split_server_address(std::string_view address) {
    size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return {std::string(address), kDefaultPort};
    return {std::string(address.substr(0, colon)),
            parse_port(address.substr(colon + 1)).value_or(kDefaultPort)};
}

// The high bit marks that more bytes follow. 763 is written as FB 05: its low seven bits are 7B,
// marked as FB, and the remaining 5 ends the number.
void write_varint(uint32_t value, std::string &buffer) {
    while (value >= 0x80) {
        buffer += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    buffer += static_cast<char>(value);
}

util::Result<uint32_t> read_varint(const std::function<std::optional<uint8_t>()> &next_byte) {
    uint32_t value = 0;
    // A 32-bit value needs at most five groups of seven bits, so the loop stops there even if the
    // fifth byte has its high bit set; a server cannot keep it reading. DD C7 01 gives 93 + 71 *
    // 128 + 1 * 16384 = 25565.
    for (int i = 0; i < 5; ++i) {
        auto byte = next_byte();
        if (!byte)
            return util::err(kNoAnswer);
        value |= static_cast<uint32_t>(*byte & 0x7F) << (7 * i);
        if ((*byte & 0x80) == 0)
            break;
    }
    return value;
}

std::string handshake_packet(std::string_view host, uint16_t port) {
    std::string body;
    write_varint(0, body);
    write_varint(kProtocolVersion, body);
    write_varint(static_cast<uint32_t>(host.size()), body);
    body.append(host);
    // The port goes out as two bytes, high byte first, unlike the VarInts around it: 25565 becomes
    // 63 DD.
    body += static_cast<char>(port >> 8);
    body += static_cast<char>(port & 0xFF);
    write_varint(1, body);
    return frame(body);
}

util::Result<Json> parse_status(std::string_view bytes) {
    Json doc;
    std::string error;
    // The reader's text may quote the server's bytes; those need not be UTF-8.
    if (!util::try_parse(bytes, doc, &error))
        return util::err(util::to_utf8_lossy(error));
    return doc;
}

Json player_names(const Json &status) {
    Json names = Json::array();
    const Json &sample = util::member(util::member(status, "players"), "sample");
    if (!sample.is_array())
        return names;
    // Entries keep their positions: one without a name adds null and still counts toward the
    // limit.
    for (size_t i = 0; i < sample.size() && i < kMaxPlayerNames; ++i)
        names.push_back(util::member(sample[i], "name"));
    return names;
}

util::Result<Json> ping_server(std::string_view address, const PingLimits &limits) {
    const ServerAddress target = split_server_address(address);
    auto resolved = platform::resolve_tcp(target.host, target.port);
    if (!resolved)
        return util::err(kNotFound);

    // Timing starts after the name lookup, so `ping` covers connecting, sending, and reading and
    // parsing the answer, but not the lookup.
    const auto started = Clock::now();
    auto stream = platform::TcpStream::connect(*resolved, limits.connect);
    if (!stream)
        return util::err(kNoAnswer);

    // Both packets go out in one send. The request is a frame around a single zero byte, the
    // packet id, so it is 01 00 on the wire.
    const std::string request =
        handshake_packet(target.host, target.port) + frame(std::string(1, '\0'));
    if (auto sent = stream->send_all(request, limits.read); !sent)
        return util::propagate(sent);

    AnswerReader reader(*stream, limits);
    auto next = [&reader] { return reader.next_byte(); };
    uint32_t text_length = 0;
    // Three VarInts precede the text: packet length, packet id and text length. Each overwrites
    // the one before, which leaves the text length.
    for (int i = 0; i < 3; ++i) {
        auto v = read_varint(next);
        if (!v)
            return util::propagate(v);
        text_length = *v; // the packet length and the packet id are not used
    }
    std::string text;
    // The length is the server's claim, so it is capped before memory is reserved for it; a longer
    // text is cut at the cap and parsed as cut.
    if (!reader.read_exact(text, std::min(text_length, kMaxStatusBytes)))
        return util::err(kNoAnswer);

    auto doc = parse_status(text);
    if (!doc)
        return util::propagate(doc);
    const Json &players = util::member(*doc, "players");
    Json status = Json::object();
    status["online"] = count_or_zero(util::member(players, "online"));
    status["max"] = count_or_zero(util::member(players, "max"));
    status["players"] = player_names(*doc);
    status["version"] = util::member(util::member(*doc, "version"), "name");
    status["ping"] = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return status;
}

CommandResult cmd_server_ping(const Json &arg) {
    return ping_server(string_or_empty(arg));
}

} // namespace api
