// A stored message body turned into the text of an SMTP DATA, block by block: every line end
// of the file (CR LF, LF, or a CR alone; CRs just before an LF belong to its line end) goes
// out as CR LF, a "." opening a line is doubled,
// and a line longer than an SMTP text line goes in pieces of that length (none empty). The
// text is built in one buffer the caller sends in large writes, so a body costs a few sends,
// not one per line. Nothing stored can thus end the DATA early at a peer, whichever line
// ends it reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo {

inline constexpr std::size_t kSmtpTextLine = 998;  // characters of a text line, CR LF not counted

class DataText {
  public:
    // stuffed false: the text as the peer stores it, without the doubled dots (what a
    // signature over the message covers).
    explicit DataText(bool stuffed = true) : stuffed_(stuffed) {}
    // Adds the next bytes of the stored body (any split of it gives the same text).
    void add(std::string_view stored);
    // Ends the body: a last line without its line end gets one.
    void finish();
    // The wire text built so far; the caller sends it and clears it.
    std::string& text() { return text_; }

  private:
    void end_line();
    void end_lone_crs();
    bool stuffed_;
    std::string text_;
    std::size_t column_ = 0;      // characters of the current line's piece so far
    std::size_t pending_cr_ = 0;  // CRs just read: line ends of their own unless an LF follows
    bool line_open_ = false;      // the current line has begun (a piece was started)
};

}  // namespace korvo
