// SPDX-License-Identifier: MIT
// The raw baseline: the commands of each workload over a plain socket, draining the replies
// without reading them, until the tagged line. What no client can go below on this machine.
//
//   ostrel-raw-bench W0..W5 --host H --port P --user U --password S [--uidvalidity V --modseq M]
//                    [--record FILE]
//
// --record writes the bytes of the workload's main reply (the FETCH, LIST or QRESYNC SELECT) to
// FILE: the recorded server output that the parser benchmark replays.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options
{
    std::string workload;
    std::string host = "127.0.0.1";
    int port = 143;
    std::string user;
    std::string password;
    std::string uidValidity;
    std::string modseq;
    std::string record;
};

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "ostrel-raw-bench: %s\n", what);
    std::exit(1);
}

class Connection
{
public:
    Connection(const std::string &host, int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) {
            die("socket");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
            die("the host must be an IPv4 address");
        }
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            die("connect");
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_buffer.resize(256 * 1024);
    }
    ~Connection() { ::close(m_fd); }

    // The greeting is the first line.
    void readGreeting() { drainUntil("*", nullptr); }

    // Sends "TAG COMMAND" and drains until the line that begins with the tag; returns its status
    // word ("OK", "NO", ...).
    std::string command(const std::string &tag, const std::string &command, FILE *record = nullptr)
    {
        const std::string line = tag + ' ' + command + "\r\n";
        if (::send(m_fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
            die("send");
        }
        return drainUntil(tag, record);
    }

    long long received() const { return m_received; }

private:
    // Looks only at the line that ends the bytes received so far: the tagged line ends a reply,
    // and the server sends nothing after it before the next command. Every other byte is drained
    // unread, as the limit of a client should. Returns the tagged line's status word.
    std::string drainUntil(const std::string &tag, FILE *record)
    {
        const std::string prefix = tag + ' ';
        std::string lastLine; // the bytes after the last LF but one
        for (;;) {
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0) {
                die("the server closed the connection");
            }
            m_received += n;
            if (record) {
                std::fwrite(m_buffer.data(), 1, static_cast<size_t>(n), record);
            }
            const std::string_view chunk(m_buffer.data(), static_cast<size_t>(n));
            // The LF before the chunk's last byte starts the last line; the chunk's own last LF
            // may end it.
            const void *lf = ::memrchr(chunk.data(), '\n', chunk.size() - 1);
            if (lf) {
                lastLine.assign(
                    chunk.substr(static_cast<size_t>(static_cast<const char *>(lf) - chunk.data()) + 1));
            } else if (lastLine.size() < 4096) {
                lastLine.append(chunk); // a long line without LF is no tagged line
            }
            if (chunk.back() == '\n' && lastLine.compare(0, prefix.size(), prefix) == 0) {
                const std::string_view status = std::string_view(lastLine).substr(prefix.size());
                return std::string(status.substr(0, status.find_first_of(" \r\n")));
            }
        }
    }

    int m_fd = -1;
    std::vector<char> m_buffer;
    long long m_received = 0;
};

Options parse(int argc, char **argv)
{
    Options o;
    if (argc < 2) {
        die("usage: ostrel-raw-bench W0..W5 --host H --port P --user U --password S [--uidvalidity V "
            "--modseq M] [--record FILE]");
    }
    o.workload = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--host") {
            o.host = value;
        } else if (key == "--port") {
            o.port = std::atoi(value.c_str());
        } else if (key == "--user") {
            o.user = value;
        } else if (key == "--password") {
            o.password = value;
        } else if (key == "--uidvalidity") {
            o.uidValidity = value;
        } else if (key == "--modseq") {
            o.modseq = value;
        } else if (key == "--record") {
            o.record = value;
        } else {
            die("unknown option");
        }
    }
    return o;
}

std::string quoted(const std::string &s)
{
    std::string q = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
        }
        q += c;
    }
    return q + '"';
}

void expectOk(const std::string &status, const char *what)
{
    if (status != "OK") {
        std::fprintf(stderr, "ostrel-raw-bench: %s answered %s\n", what, status.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parse(argc, argv);
    // The header fields of the library's HeaderFields mode, in its order.
    const std::string headerItems = "(RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (TO FROM MESSAGE-ID "
                                    "REFERENCES IN-REPLY-TO SUBJECT DATE)] FLAGS UID)";
    std::string setup;
    std::string mainCommand;
    const std::string &w = o.workload;
    if (w == "W1") {
        setup = "SELECT INBOX";
        mainCommand = "UID FETCH 1:* (FLAGS UID)";
    } else if (w == "W2") {
        setup = "SELECT INBOX";
        mainCommand = "UID FETCH 1:* " + headerItems;
    } else if (w == "W3") {
        setup = "SELECT Big";
        mainCommand = "UID FETCH 1:* (BODY.PEEK[] UID)";
    } else if (w == "W4") {
        mainCommand = "LIST \"\" *";
    } else if (w == "W5") {
        if (o.uidValidity.empty() || o.modseq.empty()) {
            die("W5 needs --uidvalidity and --modseq");
        }
        setup = "ENABLE QRESYNC";
        mainCommand = "SELECT INBOX (QRESYNC (" + o.uidValidity + ' ' + o.modseq + "))";
    } else if (w != "W0") {
        die("unknown workload");
    }

    FILE *record = nullptr;
    if (!o.record.empty()) {
        record = std::fopen(o.record.c_str(), "wb");
        if (!record) {
            die("cannot write the record file");
        }
    }

    Connection c(o.host, o.port);
    c.readGreeting();
    expectOk(c.command("R1", "LOGIN " + quoted(o.user) + ' ' + quoted(o.password)), "LOGIN");
    if (!setup.empty()) {
        expectOk(c.command("R2", setup), setup.c_str());
    }
    if (!mainCommand.empty()) {
        expectOk(c.command("R3", mainCommand, record), mainCommand.c_str());
    }
    c.command("R4", "LOGOUT");
    if (record) {
        std::fclose(record);
    }
    std::printf("{\"records\": -1, \"bytes\": %lld}\n", c.received());
    return 0;
}
