// Text- and binary-mode files over stdio streams. The text translation (CR LF on write,
// CR LF or LF on read) is done here, byte by byte on the stream's buffer, so a CR LF pair
// split across reads is still one line end. Only the end of the file ends a read.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/file_modes.h"
#include "platform/files.h"

namespace plat {

// The state that the methods below share. A null stream means closed: reads and writes then
// refuse, while failed outlives the stream so that the result of the close can still be asked for.
// Once failed is set nothing here clears it; at_end is cleared by seek() alone.
struct File::Impl {
    std::FILE* stream = nullptr;
    bool text = true;
    bool at_end = false;  // end of file seen
    bool failed = false;
};

namespace {

struct OpenMode {
    int flags = 0;
    const char* stdio = "r";
    bool text = true;
    bool valid = true;
    bool own_name = false;  // "n", or an exclusive create: the name is taken as written
};

// Splits a mode into flags for open() and a plain stdio mode for fdopen(). "wbx" gives O_WRONLY,
// O_CREAT, O_TRUNC, O_EXCL and O_CLOEXEC with stdio "w", text false and own_name true. The letters
// b and x stay out of the stdio string, since translation and exclusive creation are handled here.
OpenMode parse_mode(std::string_view mode) {
    OpenMode m;
    bool plus = mode.find('+') != std::string_view::npos;
    bool exclusive = mode.find('x') != std::string_view::npos;
    m.text = mode.find('b') == std::string_view::npos;
    // An empty mode has no first character to read, so it is sent to the default case and becomes
    // invalid.
    switch (mode.empty() ? '?' : mode[0]) {
        case 'r':
            m.flags = plus ? O_RDWR : O_RDONLY;
            m.stdio = plus ? "r+" : "r";
            break;
        case 'w':
            m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            m.stdio = plus ? "w+" : "w";
            break;
        case 'a':
            m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            m.stdio = plus ? "a+" : "a";
            break;
        default:
            m.valid = false;
    }
    if (exclusive) m.flags |= O_EXCL;
    m.own_name = exclusive || mode.find('n') != std::string_view::npos;
    m.flags |= O_CLOEXEC;
    return m;
}

}  // namespace

std::unique_ptr<File> File::open(std::string_view dos_path, std::string_view mode, bool read_only) {
    OpenMode m = parse_mode(mode);
    if (!m.valid) return nullptr;
    // An exclusive create names a file that must not exist: the create itself is the test.
    std::string path = m.own_name ? host_path_for_create(dos_path) : host_path(dos_path);
    const mode_t bits = read_only ? kPrivateReadOnlyMode : kPrivateFileMode;
    int fd = open_with_mode(path, m.flags, bits);
    if (fd < 0) return nullptr;
    // O_CREAT is in the flags of every "w" and "a" mode, so this also runs when the file was there
    // already.
    if (m.flags & O_CREAT) note_created(path);
    return adopt(fd, mode);
}

std::unique_ptr<File> File::adopt(int fd, std::string_view mode) {
    std::unique_ptr<File> file(new File());
    if (!file->attach(fd, mode)) return nullptr;
    return file;
}

bool File::attach(int fd, std::string_view mode) {
    const OpenMode m = parse_mode(mode);
    std::FILE* stream = nullptr;
    // An adopted descriptor may lack O_APPEND, so it is set here. fdopen() comes last: when any of
    // these tests fails no stream owns the descriptor yet, and it can be closed directly.
    if (!m.valid || ((m.flags & O_APPEND) && ::fcntl(fd, F_SETFL, O_APPEND) != 0) ||
        !(stream = ::fdopen(fd, m.stdio))) {
        ::close(fd);
        return false;
    }
    impl_ = std::make_unique<Impl>();
    impl_->stream = stream;
    impl_->text = m.text;
    return true;
}

File::File() = default;

File::~File() {
    (void)close();  // a caller that cares closed it and looked at the result
}

// The next character in the file's mode: in text mode CR LF reads as "\n". EOF at the end
// (remembered, so later reads stop at once).
static int next_char(std::FILE* s, bool text, bool& at_end) {
    // Taking no stream lock is right only while a single thread uses the File.
    int c = getc_unlocked(s);
    if (c == EOF) {
        at_end = true;
        return EOF;
    }
    // A CR needs one character of lookahead. CR CR LF reads as "\r" and then "\n", because the
    // second CR is put back and examined by the next call. A CR that ends the file is returned as
    // itself, and the next call reports the end.
    if (text && c == '\r') {
        int next = getc_unlocked(s);
        if (next == '\n') return '\n';
        if (next != EOF) ungetc(next, s);
    }
    return c;
}

// With size 5, "abcdefg\n" comes back as "abcd" and then "efg\n". A size below 2 leaves no room
// for a character and gives false. The last line may lack its "\n"; it still returns true, since
// only an empty piece means the end.
bool File::gets(std::string& piece, int size) {
    piece.clear();
    if (!impl_ || !impl_->stream || size < 2 || impl_->at_end) return false;
    while (static_cast<int>(piece.size()) < size - 1) {
        int c = next_char(impl_->stream, impl_->text, impl_->at_end);
        if (c == EOF) break;
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

int File::read(char* buffer, int n) {
    if (!impl_ || !impl_->stream || n <= 0 || impl_->at_end) return 0;
    std::FILE* s = impl_->stream;
    if (!impl_->text) {
        std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(n), s);
        // A short count from fread means end or error, so later reads return 0 until a seek;
        // error() tells the two apart.
        if (got < static_cast<std::size_t>(n)) impl_->at_end = true;
        return static_cast<int>(got);
    }
    int count = 0;
    // Counts characters after translation: the four bytes "a\r\nb" fill three places in buffer.
    while (count < n) {
        int c = next_char(s, true, impl_->at_end);
        if (c == EOF) break;
        buffer[count++] = static_cast<char>(c);
    }
    return count;
}

bool File::write(std::string_view data) {
    if (!impl_ || !impl_->stream) return false;
    std::FILE* s = impl_->stream;
    bool ok = true;
    if (!impl_->text) {
        ok = std::fwrite(data.data(), 1, data.size(), s) == data.size();
    } else {
        // Sends each stretch between newlines in one fwrite. "a\nb" goes out as "a", CR LF, "b";
        // an empty stretch, as in "\n\n", is skipped.
        std::size_t start = 0;
        while (ok && start < data.size()) {
            std::size_t nl = data.find('\n', start);
            std::size_t end = nl == std::string_view::npos ? data.size() : nl;
            if (end > start)
                ok = std::fwrite(data.data() + start, 1, end - start, s) == end - start;
            if (ok && nl != std::string_view::npos) ok = std::fwrite("\r\n", 1, 2, s) == 2;
            start = end + (nl == std::string_view::npos ? 0 : 1);
        }
    }
    if (!ok) impl_->failed = true;
    return ok;
}

bool File::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The arguments are walked twice, once to measure and once to format, and a va_list cannot be
    // reused after vsnprintf, hence the copy.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return false;
    }
    // One byte more than the length, for the terminating NUL, which the resize below drops so that
    // it never reaches the file: "42" needs three bytes here and writes two.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(length));
    return write(text);
}

bool File::flush() {
    if (!impl_ || !impl_->stream) return false;
    if (std::fflush(impl_->stream) != 0) impl_->failed = true;
    // Reports earlier failures too, so after one failed write sync() and truncate() also refuse.
    return !impl_->failed;
}

bool File::sync() {
    // Buffered bytes must reach the descriptor first, as fsync knows nothing of the stream's
    // buffer. The call is virtual, so a subclass's flush runs here.
    if (!flush()) return false;
    if (::fsync(::fileno(impl_->stream)) != 0) impl_->failed = true;
    return !impl_->failed;
}

bool File::close() {
    // A repeated close gives the first one's result again; a File that never got a stream gives
    // false.
    if (!impl_ || !impl_->stream) return impl_ && !impl_->failed;
    if (std::fclose(impl_->stream) != 0) impl_->failed = true;
    // fclose ends the stream even when it fails, so the pointer must not be used again.
    impl_->stream = nullptr;
    return !impl_->failed;
}

bool File::eof() const {
    return !impl_ || impl_->at_end;
}

bool File::error() const {
    return !impl_ || impl_->failed || (impl_->stream && std::ferror(impl_->stream));
}

// A position in the file's own bytes: a line end written in text mode advances it by two.
std::int64_t File::tell() {
    if (!impl_ || !impl_->stream) return -1;
    return static_cast<std::int64_t>(::ftello(impl_->stream));
}

bool File::seek(std::int64_t offset) {
    if (!impl_ || !impl_->stream) return false;
    // Without this, reads after a seek back from the end would still return nothing.
    impl_->at_end = false;
    return ::fseeko(impl_->stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool File::truncate(std::int64_t length) {
    // Flushing first keeps buffered bytes from being written after the cut and lengthening the
    // file again.
    if (!flush()) return false;
    return ::ftruncate(::fileno(impl_->stream), static_cast<off_t>(length)) == 0;
}

int File::fd() const {
    return impl_ && impl_->stream ? ::fileno(impl_->stream) : -1;
}

int File::open_again() const {
    const int own = fd();
    // Opening through /proc gives a separate description with its own offset, where dup() would
    // share this one's.
    return own < 0 ? -1 : ::open(descriptor_path(own).c_str(), O_RDONLY | O_CLOEXEC);
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace plat
