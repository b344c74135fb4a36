#include "engine/text_detection.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "engine/line_scan.h"
#include "engine/page_reader.h"
#include "engine/upper_case.h"

namespace tarnwick::engine {
namespace {

// How many lines decide whether a file is text.
constexpr int kLinesChecked = 10;

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsGraphic(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
    case UTF8PROC_CATEGORY_ZS:
      return true;
    default:
      return false;
  }
}

bool IsAsciiText(unsigned char c) { return (c >= 0x20 && c < 0x7F) || (c >= 0x09 && c <= 0x0D); }

size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

void TextLineClassifier::feedCharacter(char32_t c) {
  if (c == 0xFFFD || !(IsGraphic(c) || IsWhiteSpace(c))) good_ = false;
}

void TextLineClassifier::Feed(std::string_view bytes) {
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  // Complete a sequence the last block ended inside.
  while (good_ && pendingLength_ > 0 && i < bytes.size()) {
    unsigned char b = s[i];
    if ((b & 0xC0) != 0x80) {
      good_ = false;  // the sequence was cut short
      break;
    }
    if (pendingLength_ >= sizeof pending_) {
      good_ = false;
      break;
    }
    pending_[pendingLength_++] = b;
    ++i;
    size_t want = SequenceLength(pending_[0]);
    if (pendingLength_ == want) {
      size_t length;
      char32_t c =
          DecodeUtf8(std::string_view(reinterpret_cast<const char*>(pending_), want), 0, length);
      if (length != want) {
        good_ = false;
      } else {
        feedCharacter(c);
      }
      pendingLength_ = 0;
    }
  }
  while (good_ && i < bytes.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (!IsAsciiText(c)) good_ = false;
      ++i;
      continue;
    }
    size_t want = SequenceLength(c);
    if (want == 1) {
      good_ = false;
      break;
    }
    if (i + want > bytes.size()) {
      // Keep the start of the sequence for the next block.
      pendingLength_ = bytes.size() - i;
      std::memcpy(pending_, s + i, pendingLength_);
      for (size_t k = 1; k < pendingLength_; ++k) {
        if ((pending_[k] & 0xC0) != 0x80) good_ = false;
      }
      return;
    }
    size_t length;
    char32_t cp = DecodeUtf8(bytes, i, length);
    if (length != want) {
      good_ = false;
      break;
    }
    feedCharacter(cp);
    i += length;
  }
}

bool isTextLine(std::string_view bytes) {
  TextLineClassifier classifier;
  classifier.Feed(bytes);
  return classifier.IsText();
}

// Walks the file from its start as the line reader does, a block at a time,
// classifying each line's characters as they arrive. The first character
// that is not text decides at once, whether or not its line ever ends; a
// line that is text so far is judged at its CR or LF, or after
// query_.limits.lineScan bytes (the page reader cuts it there too). The
// terminator is stepped over together with a following LF, so an LF LF
// pair ends one line. So the walk reads at most 10 lines of at most
// query_.limits.lineScan bytes each.
Result<bool> PageReader::IsTextFile() {
  if (Result<void> opened = virtualFile_.OpenFile(); !opened) return Fail(opened.error());
  struct Closer {
    VirtualFile& file;
    ~Closer() { (void)file.Close(); }
  } closer{virtualFile_};
  makeReaders();
  Result<int64_t> size = virtualFile_.OpenedSize();
  if (!size) return Fail(size.error());
  const int64_t s = *size;
  const int64_t lineScan = std::max<int64_t>(query_.limits.lineScan, 1);
  TextLineClassifier line;
  int lines = 0;
  int64_t d = 0;
  int64_t e = 0;  // where the current line starts
  while (d < s) {
    Result<std::string_view> window = forwardReader_->Window(d);
    if (!window) return Fail(window.error());
    std::string_view bytes =
        window->substr(0, static_cast<size_t>(std::min<int64_t>(window->size(), s - d)));
    const int64_t room = lineScan - (d - e);
    if (static_cast<int64_t>(bytes.size()) > room + 1)
      bytes = bytes.substr(0, static_cast<size_t>(room + 1));
    size_t pos = scan::FindTerminator(bytes.data(), bytes.size());
    if (pos == bytes.size() && static_cast<int64_t>(pos) == room + 1) {
      line.Feed(bytes.substr(0, static_cast<size_t>(room)));
      if (!line.IsText()) return false;
      d += room;
      e = d;
      line.Reset();
      if (++lines >= kLinesChecked) return true;
      continue;
    }
    line.Feed(bytes.substr(0, pos));
    if (line.NotText()) return false;
    d += static_cast<int64_t>(pos);
    if (pos == bytes.size()) continue;
    if (!line.IsText()) return false;
    d = skipFromCrLf(d, true);
    e = d;
    line.Reset();
    if (++lines >= kLinesChecked) return true;
  }
  return true;
}

}  // namespace tarnwick::engine
