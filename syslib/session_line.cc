// The plain session-line reader. Plain C++ over the bytes of the line, no system call; texts without
// escapes are views of the line, the others decoded into one buffer kept from line to line, so a file of many
// lines costs one allocation or a few. Left out on purpose (the json-c reader takes those lines): blank
// space, members of other names or of a repeated name, numbers other than plain integers of up to 18 digits,
// "-0", control bytes, UTF-8 that is not well formed, the escape of U+0000 and lone surrogates.
#include "session_line.h"

#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <new>

namespace kalosys {

namespace {

// Beyond any line the host writes, and the json-c reader refuses what is longer anyway.
constexpr size_t kMaxPlainLine = 1 << 20;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes copied as they are inside a string: printable ASCII but the quote and the backslash.
struct PlainTable {
  bool byte[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) byte[c] = c != '"' && c != '\\';
  }
  constexpr bool operator[](unsigned char c) const { return byte[c]; }
};
constexpr PlainTable kPlain;

class Scanner {
 public:
  Scanner(const char* p, const char* end, char* out) : p_(p), end_(end), out_(out) {}

  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }
  bool At(char c) const { return p_ != end_ && *p_ == c; }

  // A JSON string. One without escapes is a view of the line itself; one with escapes is decoded
  // into the output buffer.
  bool String(std::string_view* text) {
    if (!Take('"')) return false;
    const char* const begin = p_;
    SkipPlain();
    if (p_ != end_ && *p_ == '"') {
      *text = std::string_view(begin, static_cast<size_t>(p_ - begin));
      ++p_;
      return true;
    }
    char* const start = out_;
    memcpy(out_, begin, static_cast<size_t>(p_ - begin));
    out_ += p_ - begin;
    for (;;) {
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        *text = std::string_view(start, static_cast<size_t>(out_ - start));
        return true;
      }
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (c < 0x80 || !Utf8()) {
        return false;  // a control byte, or UTF-8 that is not well formed
      }
      const char* run = p_;
      SkipPlain();
      memcpy(out_, run, static_cast<size_t>(p_ - run));
      out_ += p_ - run;
    }
  }

  // An integer of 1 to 18 digits, no leading zero, an optional minus sign; "-0" is left out.
  bool Integer(int64_t* value) {
    const bool negative = Take('-');
    const char* digits = p_;
    int64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (p_ - digits == 18) return false;  // past 18 digits json-c may clamp
      v = v * 10 + (*p_ - '0');
      ++p_;
    }
    const size_t count = static_cast<size_t>(p_ - digits);
    if (count == 0 || (digits[0] == '0' && (count > 1 || negative))) return false;
    *value = negative ? -v : v;
    return true;
  }

 private:
  // Moves past printable ASCII other than the quote and the backslash, sixteen bytes at a time where
  // the line has them.
  void SkipPlain() {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed: a byte of 0x80 and above is below the space, as are the control bytes.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                       _mm_cmplt_epi8(chunk, space));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
  }

  bool Hex4(unsigned* value) {
    if (end_ - p_ < 4) return false;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = HexValue(p_[i]);
      if (h < 0) return false;
      v = v << 4 | static_cast<unsigned>(h);
    }
    p_ += 4;
    *value = v;
    return true;
  }

  bool Escape() {
    ++p_;  // the backslash
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        *out_++ = c;
        return true;
      case 'b':
        *out_++ = '\b';
        return true;
      case 'f':
        *out_++ = '\f';
        return true;
      case 'n':
        *out_++ = '\n';
        return true;
      case 'r':
        *out_++ = '\r';
        return true;
      case 't':
        *out_++ = '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned cp;
    if (!Hex4(&cp) || cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low;
      if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
      *out_++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out_++ = static_cast<char>(0xC0 | cp >> 6);
      *out_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out_++ = static_cast<char>(0xE0 | cp >> 12);
      *out_++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out_++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out_++ = static_cast<char>(0xF0 | cp >> 18);
      *out_++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *out_++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out_++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes, copied as it is.
  bool Utf8() {
    const unsigned char c = static_cast<unsigned char>(*p_);
    size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end_ - p_) < n) return false;
    const unsigned char second = static_cast<unsigned char>(p_[1]);
    if (second < low || second > high) return false;
    for (size_t i = 2; i < n; ++i) {
      if ((static_cast<unsigned char>(p_[i]) & 0xC0) != 0x80) return false;
    }
    memcpy(out_, p_, n);
    out_ += n;
    p_ += n;
    return true;
  }

  const char* p_;
  const char* const end_;
  char* out_;
};

constexpr unsigned kUser = 1, kClient = 2, kLoginTime = 4, kSeq = 8, kAgent = 16;

unsigned MemberOf(std::string_view name) {
  switch (name.size()) {
    case 3:
      return name == "seq" ? kSeq : 0;
    case 4:
      return name == "user" ? kUser : 0;
    case 5:
      return name == "agent" ? kAgent : 0;
    case 6:
      return name == "client" ? kClient : 0;
    case 10:
      return name == "login_time" ? kLoginTime : 0;
    default:
      return 0;
  }
}

}  // namespace

bool PlainSessionLineReader::Read(const char* line, size_t size, PlainSessionLine* fields) {
  if (size > 0 && line[size - 1] == '\n') --size;
  if (size > kMaxPlainLine) return false;
  // Decoded texts are never longer than their JSON form.
  if (capacity_ < size) {
    char* bigger = new (std::nothrow) char[size];
    if (bigger == nullptr) return false;
    delete[] buffer_;
    buffer_ = bigger;
    capacity_ = size;
  }
  Scanner in(line, line + size, buffer_);
  PlainSessionLine f;
  if (!in.String(&f.id) || !in.Take(':') || !in.Take('{')) return false;
  unsigned seen = 0;
  do {
    std::string_view name;
    if (!in.String(&name) || !in.Take(':')) return false;
    const unsigned member = MemberOf(name);
    if (member == 0 || (seen & member) != 0) return false;
    seen |= member;
    bool ok = false;
    switch (member) {
      case kUser:
        ok = in.String(&f.user);
        break;
      case kClient:
        ok = in.String(&f.client);
        break;
      case kAgent:
        ok = f.has_agent = in.String(&f.agent);
        break;
      case kLoginTime:
        ok = f.has_login_time = in.Integer(&f.login_time);
        break;
      case kSeq:
        ok = f.has_seq = in.Integer(&f.seq);
        break;
    }
    if (!ok) return false;
  } while (in.Take(','));
  if (!in.Take('}') || !in.AtEnd() || (seen & (kUser | kClient)) != (kUser | kClient)) return false;
  *fields = f;
  return true;
}

}  // namespace kalosys
