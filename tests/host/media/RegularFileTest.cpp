/*
 * Checks that readRegularFile and each media reader refuse FIFOs, folders, devices and sockets
 * before opening them. Each refusal message starts with the path and says what was found. Each
 * reader is driven by the same table of paths. A large file read through a symbolic link must
 * still arrive whole.
 */
#include "RegularFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "AudioFile.h"
#include "MidiFile.h"
#include "ResampledChannel.h"
#include "Subprocess.h"

using kvxhost::readRegularFile;

namespace {

// A Unix socket bound to a path, for as long as the object lives.
class BoundSocket {
public:
    // bind creates a socket file at the path. The zeroed address keeps sun_path terminated even
    // when strncpy cuts a long path. bound_ records whether binding succeeded, and the test
    // asserts on it.
    explicit BoundSocket(const std::string& path) : descriptor_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() { ::close(descriptor_); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    bool bound() const { return bound_; }

private:
    int descriptor_;
    bool bound_ = false;
};

}  // namespace

TEST(ReadRegularFile, ReadsAFileWholeThroughALink) {
    kvx_test::ScratchFolder dir;
    const std::string text(200000, 'x');  // more than one read
    dir.write("big.txt", text);
    // The link holds an absolute target, and the read must follow it to the file's contents.
    ASSERT_EQ(::symlink(dir.file("big.txt").c_str(), dir.file("link.txt").c_str()), 0);
    const std::vector<uint8_t> bytes = readRegularFile(dir.file("link.txt"), "text");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
}

// Opening a FIFO for reading waits for a writer, and reading a device may never end:
// every reader of the media layer refuses them before opening, and says what it found.
TEST(ReadRegularFile, RefusesWhatIsNotARegularFileAtOnce) {
    kvx_test::ScratchFolder dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const BoundSocket socket(dir.file("socket"));
    ASSERT_TRUE(socket.bound());
    struct Case {
        std::string path, says;
    };
    const std::vector<Case> paths = {
        {dir.file("fifo"), "found a FIFO (named pipe)"}, {dir.path(), "found a folder"},
        {"/dev/zero", "found a character device"},       {dir.file("socket"), "found a socket"},
        {dir.file("missing"), "cannot open the"},
    };
    struct Reader {
        const char* name;
        std::function<void(const std::string&)> read;
        const char* expects;
    };
    const std::vector<Reader> readers = {
        {"readRegularFile", [](const std::string& p) { readRegularFile(p, "patch"); }, "expected a patch"},
        {"AudioReader", [](const std::string& p) { kvxhost::media::AudioReader reader(p); }, "expected an audio file"},
        {"readAudioFile", [](const std::string& p) { kvxhost::media::readAudioFile(p); }, "expected an audio file"},
        {"ResampledChannel", [](const std::string& p) { kvxhost::media::ResampledChannel channel(p, 0, 48000); },
         "expected an audio file"},
        {"readMidiFile", [](const std::string& p) { kvxhost::media::readMidiFile(p, 48000); }, "expected a MIDI file"},
    };
    // Every reader meets every path: five readers by five paths makes 25 cases.
    for (const Reader& reader : readers) {
        for (const Case& c : paths) {
            SCOPED_TRACE(std::string(reader.name) + " on " + c.path);
            const std::string message = kvx_test::messageOf([&] { reader.read(c.path); });
            EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            if (c.says.rfind("found", 0) == 0) {
                EXPECT_NE(message.find(reader.expects), std::string::npos) << message;
            }
        }
    }
}
