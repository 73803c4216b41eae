/*
 * Turns text of uncertain content into something that can be shown on one report line. ShownText
 * walks its input as UTF-8, one valid sequence or one bad byte at a time, and keeps readable
 * characters of any script, while QuotedBytes goes byte by byte and keeps only printable ASCII.
 * Both share the escape helpers. ReportLineFor passes the finished line through ShownText, which
 * leaves text already quoted by QuotedBytes unchanged, because that is plain ASCII and ShownText
 * does not escape backslashes.
 */
#include "common/report_text.h"

#include <cstdint>
#include <cstdio>

namespace portpulse {
namespace {

// The longest escape used here, \U with eight digits, takes 10 characters and a terminator, so it
// fits; snprintf would cut a longer one short.
void AddEscaped(std::string& out, const char* format, unsigned value) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

// On false, `out` is untouched and the caller falls back to \xNN.
bool AddNamedEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      return false;
  }
}

// Characters that are invisible or change how the text around them reads: Unicode's format
// characters (general category Cf), the line and paragraph separators, and the C1 controls.
bool IsHidden(uint32_t c) {
  struct Range {
    uint32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x0080, 0x009f},   {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},
      {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},
      {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},
      {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
      {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
  };
  for (const Range& range : kRanges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when the
// first byte does not start one (overlong forms and surrogates are not valid).
size_t DecodeUtf8(std::string_view text, uint32_t& code_point) {
  // `text` must not be empty: the lead byte is read before any length check.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length;
  uint32_t min;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 80 ae gives 0x2, then 0x80, then 0x202e.
    code_point = code_point << 6 | (byte(i) & 0x3f);
  }
  // The lead byte alone cannot rule these out: e0 80 80 decodes to 0, below its `min` of 0x800,
  // and ed a0 80 to the surrogate 0xd800.
  if (code_point < min || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    uint32_t c = 0;
    size_t length = DecodeUtf8(text, c);
    if (length == 0) {
      AddEscaped(shown, "\\x%02x", static_cast<unsigned char>(text.front()));
      // Only one byte is dropped, so what follows a broken sequence is still decoded: e2 followed
      // by "A" shows as \xe2A.
      text.remove_prefix(1);
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      if (!AddNamedEscape(shown, static_cast<unsigned char>(c))) AddEscaped(shown, "\\x%02x", c);
    } else if (IsHidden(c)) {
      AddEscaped(shown, c > 0xffff ? "\\U%08x" : "\\u%04x", c);
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

std::string QuotedBytes(std::string_view bytes, size_t most) {
  std::string shown = "\"";
  for (size_t i = 0; i < bytes.size() && i < most; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      shown.push_back('\\');
      shown.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      shown.push_back(static_cast<char>(c));
    } else if (!AddNamedEscape(shown, c)) {
      AddEscaped(shown, "\\x%02x", c);
    }
  }
  // `most` counts input bytes, not escaped characters: with 40, an input of 40 bytes gets no dots
  // and one of 41 does.
  shown += bytes.size() > most ? "\"..." : "\"";
  return shown;
}

std::string ReportLineFor(std::string_view what) {
  std::string line = "portpulse: ";
  line.append(what);
  return ShownText(line);
}

std::string GivenReason(std::string system_words) {
  return system_words.empty() ? "the system gave no reason" : system_words;
}

}  // namespace portpulse
