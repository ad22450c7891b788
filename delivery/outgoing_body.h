// The form in which a body file goes to one peer: 7-bit text as it is; 8-bit text as it is,
// declared with BODY=8BITMIME, to a peer that offers 8BITMIME; to any other peer its 7-bit
// conversion (seven_bit.h) in a temporary file that lives as long as the OutgoingBody; or,
// when it cannot be converted, nothing (the recipients are reported). A file that cannot be
// read goes as it is: the send reports the failure.
#pragma once

#include <string>

namespace korvo {

class OutgoingBody {
  public:
    OutgoingBody(const std::string& body_path, bool peer_takes_8bit);
    ~OutgoingBody();
    OutgoingBody(const OutgoingBody&) = delete;
    OutgoingBody& operator=(const OutgoingBody&) = delete;

    const std::string& path() const { return path_; }  // the file to sign and send
    bool declare_8bit() const { return declare_8bit_; }
    bool unconvertible() const { return unconvertible_; }
    // Whether the message's header fields hold UTF-8 (8-bit bytes before the first empty line).
    bool utf8_headers() const { return utf8_headers_; }

  private:
    std::string path_;
    std::string temporary_;
    bool declare_8bit_ = false;
    bool unconvertible_ = false;
    bool utf8_headers_ = false;
};

}  // namespace korvo
