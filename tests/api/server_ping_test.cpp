/*
 * Tests the query that asks a game server for its status: splitting the address, the
 * variable-length integers, the handshake bytes, and the reading of the reply. A small server on a
 * local port plays the other side; it reads the client's request in a thread and then runs a
 * behaviour chosen by the test, from a normal answer to silence or a trickle of bytes. The tests
 * check the resulting JSON or the message shown to the user, and that bad servers are given up on
 * in bounded time. The server's destructor joins its thread, so a behaviour has to end once the
 * client has hung up.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "api/pack_files.h"
#include "util/utf8.h"

namespace {

using namespace std::chrono_literals;
using util::Json;

const std::string kNoAnswer = "Сервер не отвечает";
const std::string kNotFound = "Сервер не найден";

// Takes ints because values such as 0xFB do not fit a signed char inside braces. Unlike a string
// built from a plain literal, the result keeps zero bytes.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

std::string varint(uint32_t v) {
    std::string out;
    api::write_varint(v, out);
    return out;
}

// A status response packet carrying `text` (its declared length may differ from the text).
std::string status_packet(const std::string &text, uint32_t packet_id = 0,
                          std::optional<uint32_t> declared = std::nullopt) {
    // The outer length counts the packet id, the text length and the text. For "{}" the body is 00
    // 02 7B 7D, and the packet is 04 followed by those four bytes.
    std::string body = varint(packet_id) + varint(declared.value_or(text.size())) + text;
    return varint(static_cast<uint32_t>(body.size())) + body;
}

// False once the client has hung up (which it may do at any time).
bool send_bytes(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test process. One call may send only a part, hence the loop.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Waits until the client closes its end (or 10 s pass).
void wait_for_hangup(int fd) {
    char buf[256];
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // Anything the client still sends is read and thrown away; recv returns 0 when it closes. The
    // 10 s limit applies to each wait, so arriving data starts it anew.
    while (::poll(&p, 1, 10000) > 0 && ::recv(fd, buf, sizeof(buf), 0) > 0) {
    }
}

// One-connection game server on 127.0.0.1: reads the client's request, then behaves as told.
class FakeServer {
  public:
    explicit FakeServer(std::function<void(int)> behave) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system pick a free one. getsockname then reads back
        // the number, so tests need no fixed port.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&sa), len) != 0 ||
            ::listen(listen_fd_, 4) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(sa.sin_port);
        // Started last, because the thread uses the listening socket and the port set above. It
        // captures `this`, so the object must stay at one address for as long as the thread runs.
        thread_ = std::thread([this, behave = std::move(behave)] {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // The request is the handshake followed by a two-byte status request. Reading until
            // both have arrived makes `received_` complete even if they come in several pieces.
            const size_t expected = api::handshake_packet("127.0.0.1", port_).size() + 2;
            char buf[512];
            while (received_.size() < expected) {
                ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                received_.append(buf, static_cast<size_t>(n));
            }
            behave(fd);
            ::close(fd);
        });
    }
    ~FakeServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The shutdown above wakes a thread still waiting in accept when no client came. The
        // socket is closed only after the join, so its number cannot be reused while the thread
        // may still use it.
        thread_.join();
        ::close(listen_fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }
    // The request bytes; valid once the ping has returned.
    const std::string &received() const { return received_; }

  private:
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

FakeServer answering(std::string response) {
    // Returned as a temporary, so it is built directly in the caller's variable. That is required:
    // the class cannot be moved, and its thread holds a pointer to it. The response is captured by
    // value because the thread outlives this call.
    return FakeServer([response](int fd) {
        send_bytes(fd, response);
        wait_for_hangup(fd);
    });
}

const api::PingLimits kQuick{.connect = 2000ms, .read = 300ms, .answer = 2000ms};

TEST(ServerAddress, SplitsAtTheFirstColon) {
    // Port text that is no number or exceeds 65535 falls back to 25565, while 0 and a leading plus
    // sign are accepted. IPv6 addresses get no special treatment: "2001:db8::1" gives host "2001",
    // and "db8::1" is no port.
    struct Case {
        std::string address, host;
        uint16_t port;
    } cases[] = {
        {"mc.example.org", "mc.example.org", 25565},
        {"mc.example.org:", "mc.example.org", 25565},
        {"mc.example.org:abc", "mc.example.org", 25565},
        {"mc.example.org:65536", "mc.example.org", 25565},
        {"mc.example.org:99999999999", "mc.example.org", 25565},
        {"mc.example.org:25566x", "mc.example.org", 25565},
        {"mc.example.org:-1", "mc.example.org", 25565},
        {"mc.example.org:+25570", "mc.example.org", 25570},
        {"mc.example.org:65535", "mc.example.org", 65535},
        {"mc.example.org:0", "mc.example.org", 0},
        {"2001:db8::1", "2001", 25565},
        {"::1", "", 25565},
        {"", "", 25565},
    };
    for (const auto &c : cases) {
        auto a = api::split_server_address(c.address);
        EXPECT_EQ(a.host, c.host) << c.address;
        EXPECT_EQ(a.port, c.port) << c.address;
    }
}

TEST(ServerPing, VarIntsRoundTripTheProtocolTable) {
    // Each byte carries seven bits, lowest first, and its top bit says that more follow. For 763
    // the low seven bits are 7B, sent as FB, and the remaining 763 >> 7 = 5 is sent as 05.
    struct Case {
        uint32_t value;
        std::string wire;
    } cases[] = {
        {0, bytes({0x00})},
        {1, bytes({0x01})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {763, bytes({0xFB, 0x05})},
        {25565, bytes({0xDD, 0xC7, 0x01})},
        {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
        {4294967295u, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(varint(c.value), c.wire) << c.value;
        size_t pos = 0;
        auto read = api::read_varint([&]() -> std::optional<uint8_t> {
            if (pos == c.wire.size())
                return std::nullopt;
            return static_cast<uint8_t>(c.wire[pos++]);
        });
        ASSERT_TRUE(read.ok()) << c.value;
        EXPECT_EQ(*read, c.value);
        // The reader must consume exactly its own bytes, since the next field begins right after
        // them.
        EXPECT_EQ(pos, c.wire.size());
    }
}

TEST(ServerPing, ReadVarIntStopsAfterFiveBytesAndFailsOnAMissingByte) {
    // The fifth byte still has its continue bit set, yet reading ends there. This keeps a server
    // from extending a number without end.
    const std::string too_long = bytes({0x81, 0x80, 0x80, 0x80, 0x80, 0x01});
    size_t pos = 0;
    auto from = [&](const std::string &wire) {
        // Holds references to `pos` and `wire`, so the string passed in must be a named one that
        // outlives the reader.
        return [&pos, &wire]() -> std::optional<uint8_t> {
            if (pos == wire.size())
                return std::nullopt;
            return static_cast<uint8_t>(wire[pos++]);
        };
    };
    auto read = api::read_varint(from(too_long));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, 1u);
    EXPECT_EQ(pos, 5u); // the sixth byte is left for whatever comes next

    // FB announces another byte that does not come. The failure is reported with the same message
    // as a silent server.
    const std::string cut = bytes({0xFB});
    pos = 0;
    auto missing = api::read_varint(from(cut));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), kNoAnswer);
}

TEST(ServerPing, HandshakeForANineByteHostIsSeventeenBytes) {
    const std::string packet = api::handshake_packet("play.host", 25565);
    // 0x10 is the length of the 16 bytes after it: packet id 00, version 763 as FB 05, host length
    // 09, nine host bytes, the port 25565 as 63 DD with the high byte first, and 01 to ask for
    // status.
    EXPECT_EQ(packet,
              bytes({0x10, 0x00, 0xFB, 0x05, 0x09}) + "play.host" + bytes({0x63, 0xDD, 0x01}));
    EXPECT_EQ(packet.size(), 17u);
}

TEST(ServerPing, ReadsANormalAnswerAndSendsTheHandshakeAndRequest) {
    auto server = answering(status_packet(
        R"({"version":{"name":"1.20.1","protocol":763},"players":{"max":100,"online":5,)"
        R"("sample":[{"name":"Алиса","id":"4566e69f-c907-48ee-8d71-d7ba5aa00d20"}]},)"
        R"("description":{"text":"Привет"}})"));
    auto status = api::ping_server(server.address(), kQuick);
    ASSERT_TRUE(status.ok()) << status.error();
    const Json expected_start =
        Json::parse(R"({"online":5,"max":100,"players":["Алиса"],"version":"1.20.1"})");
    // The order of the members is checked through their keys, because the measured ping cannot be
    // compared as part of a fixed document. Its type and an upper bound are tested instead.
    std::vector<std::string> keys;
    for (const auto &item : status->items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"online", "max", "players", "version", "ping"}));
    for (const auto &item : expected_start.items())
        EXPECT_EQ((*status)[item.key()], item.value());
    ASSERT_TRUE((*status)["ping"].is_number_unsigned());
    EXPECT_LT((*status)["ping"].get<uint64_t>(), 2000u);
    // 01 00 is the status request: a packet of length 1 that holds only the id 0.
    EXPECT_EQ(server.received(),
              api::handshake_packet("127.0.0.1", server.port()) + bytes({0x01, 0x00}));
}

TEST(ServerPing, KeepsTheFirstTwelveSamplePlayersInOrder) {
    Json sample = Json::array();
    for (int i = 0; i < 20; ++i) {
        // An entry without a name becomes null and still takes a place among the twelve. The
        // result is therefore entries 0 to 11, not the first twelve names found.
        if (i == 3)
            sample.push_back({{"id", "no-name"}});
        else
            sample.push_back({{"name", "player" + std::to_string(i)}});
    }
    Json doc = {{"players", {{"online", 20}, {"max", 20}, {"sample", sample}}}};
    auto server = answering(status_packet(doc.dump()));
    auto status = api::ping_server(server.address(), kQuick);
    ASSERT_TRUE(status.ok()) << status.error();
    const Json &names = (*status)["players"];
    ASSERT_EQ(names.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        if (i == 3)
            EXPECT_TRUE(names[i].is_null());
        else
            EXPECT_EQ(names[i], "player" + std::to_string(i));
    }
}

TEST(ServerPing, ReadsOddStatusDocumentsLeniently) {
    // Counts that are negative, fractional, text or beyond 64 bits read as 0, while
    // 18446744073709551615 just fits and is kept. A sample that is no array gives no players.
    // Names and the version name are passed on in whatever JSON type they have.
    struct Case {
        std::string doc;
        Json expected; // online, max, players, version
    } cases[] = {
        {"{}", Json::parse(R"([0,0,[],null])")},
        {R"({"players":5,"version":"1.20"})", Json::parse(R"([0,0,[],null])")},
        {R"({"players":{"online":-1,"max":3.5,"sample":{"name":"x"}}})",
         Json::parse(R"([0,0,[],null])")},
        {R"({"players":{"online":"7","max":1e20}})", Json::parse(R"([0,0,[],null])")},
        {R"({"players":{"online":7,"max":18446744073709551615}})",
         Json::parse(R"([7,18446744073709551615,[],null])")},
        {R"({"players":{"sample":[1,{"name":{"text":"a"}}]},"version":{"name":42}})",
         Json::parse(R"([0,0,[null,{"text":"a"}],42])")},
        {"[1,2]", Json::parse(R"([0,0,[],null])")},
    };
    for (const auto &c : cases) {
        auto server = answering(status_packet(c.doc));
        auto status = api::ping_server(server.address(), kQuick);
        ASSERT_TRUE(status.ok()) << c.doc << ": " << status.error();
        // Gathers the four values into an array and leaves out the ping, which differs from run to
        // run.
        Json got = {(*status)["online"], (*status)["max"], (*status)["players"],
                    (*status)["version"]};
        EXPECT_EQ(got, c.expected) << c.doc;
    }
}

TEST(ServerPing, AcceptsAnyPacketIdInTheResponse) {
    auto server = answering(status_packet(R"({"players":{"online":2,"max":10}})", 0x25));
    auto status = api::ping_server(server.address(), kQuick);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["online"], 2);
}

TEST(ServerPing, MisbehavingServersGetAMessageInBoundedTime) {
    const std::string good = status_packet(R"({"players":{"online":1,"max":2}})");
    struct Case {
        std::string what;
        std::function<void(int)> behave;
    } cases[] = {
        {"silent", [](int fd) { wait_for_hangup(fd); }},
        {"closes at once", [](int) {}},
        {"closes inside a VarInt", [](int fd) { send_bytes(fd, bytes({0x85})); }},
        {"closes inside the text",
         [&](int fd) { send_bytes(fd, good.substr(0, good.size() - 3)); }},
        {"stalls inside the text",
         [&](int fd) {
             // The same cut text as in the case before, but the connection stays open. The client
             // sees no end of data and has to give up by its own time limit.
             send_bytes(fd, good.substr(0, good.size() - 3));
             wait_for_hangup(fd);
         }},
        {"trickles one byte at a time",
         [&](int fd) {
             // Each gap of 150 ms is within the 300 ms read limit, so only the limit on the whole
             // answer can stop this. The packet is 35 bytes and would take over 5 s, against a
             // limit of 1 s.
             for (char c : good) {
                 if (!send_bytes(fd, std::string(1, c)))
                     return;
                 std::this_thread::sleep_for(150ms);
             }
             wait_for_hangup(fd);
         }},
    };
    const api::PingLimits limits{.connect = 2000ms, .read = 300ms, .answer = 1000ms};
    for (auto &c : cases) {
        FakeServer server(c.behave);
        const auto start = std::chrono::steady_clock::now();
        auto status = api::ping_server(server.address(), limits);
        // Taken before the server is destroyed, so joining its thread does not count. The bound of
        // 1500 ms allows 500 ms beyond the answer limit.
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(status.ok()) << c.what;
        EXPECT_EQ(status.error(), kNoAnswer) << c.what;
        EXPECT_LT(took, 1500ms) << c.what;
    }
}

TEST(ServerPing, AnswersTheJsonReadersTextForBadDocuments) {
    // A declared length over 1 MiB: only the first 1 MiB is read, so the document is cut.
    const std::string huge = R"({"description":")" + std::string(2 * 1048576, 'a') + R"("})";
    struct Case {
        std::string what, packet, parsed_text;
    } cases[] = {
        {"not JSON", status_packet("<html>hello</html>"), "<html>hello</html>"},
        {"invalid UTF-8", status_packet("{\"a\":\"\xff\xfe\"}"), "{\"a\":\"\xff\xfe\"}"},
        {"over 1 MiB", status_packet(huge), huge.substr(0, api::kMaxStatusBytes)},
    };
    for (const auto &c : cases) {
        auto server = answering(c.packet);
        auto status = api::ping_server(server.address(), kQuick);
        ASSERT_FALSE(status.ok()) << c.what;
        // Parsing the expected text directly must give the same error, which shows that exactly
        // this text reached the parser, cut at kMaxStatusBytes in the last case.
        auto direct = api::parse_status(c.parsed_text);
        ASSERT_FALSE(direct.ok()) << c.what;
        EXPECT_EQ(status.error(), direct.error()) << c.what;
        EXPECT_NE(status.error().find("parse error"), std::string::npos) << c.what;
        // The message must be valid UTF-8 even when the document is not, because JSON text cannot
        // carry the raw bytes.
        EXPECT_TRUE(util::is_valid_utf8(status.error())) << c.what;
    }
}

TEST(ServerPing, RefusesADeeplyNestedDocumentWithoutCrashing) {
    // About 800 KB, which is below the 1 MiB limit, so the document arrives whole and is refused
    // for its depth rather than for being cut.
    const std::string deep =
        R"({"version":{"name":)" + std::string(400000, '[') + std::string(400000, ']') + "}}";
    auto server = answering(status_packet(deep));
    auto status = api::ping_server(server.address(), kQuick);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("512"), std::string::npos) << status.error();
    // Brackets inside strings are text, not nesting.
    auto in_text = api::parse_status(R"({"a":")" + std::string(4000, '[') + R"("})");
    EXPECT_TRUE(in_text.ok());
}

TEST(ServerPing, UnknownHostsAndClosedPortsAreNamedAsSuch) {
    // The first three have an empty host before the colon. The last is built with its length, as
    // the zero byte would otherwise end it at "a".
    for (const std::string &address :
         std::vector<std::string>{"", "::1", ":25565", std::string("a\0b", 3)}) {
        auto status = api::ping_server(address, kQuick);
        ASSERT_FALSE(status.ok()) << address;
        EXPECT_EQ(status.error(), kNotFound) << address;
    }
    uint16_t closed_port;
    {
        FakeServer gone([](int) {});
        closed_port = gone.port();
        // Connect once so the server thread ends; afterwards nothing listens on the port.
        auto first = api::ping_server(gone.address(), kQuick);
        EXPECT_FALSE(first.ok());
    }
    // The block above has closed the listening socket by now. A refused connection reads as a
    // server that does not answer, since the host itself was found.
    auto refused = api::ping_server("127.0.0.1:" + std::to_string(closed_port), kQuick);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kNoAnswer);
}

TEST(ServerPing, CommandReadsTheAddressText) {
    auto server = answering(status_packet(R"({"players":{"online":3,"max":4}})"));
    auto status = api::cmd_server_ping(Json(server.address()));
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["online"], 3);
    // A number is not an address text and is not taken as a port either; it is handled like an
    // unknown host.
    auto number = api::cmd_server_ping(Json(25565));
    ASSERT_FALSE(number.ok());
    EXPECT_EQ(number.error(), kNotFound);
}

} // namespace
