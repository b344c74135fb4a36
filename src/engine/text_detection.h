// Whether bytes are text a person can read: valid UTF-8 made only of
// graphic characters (letters, marks, numbers, punctuation, symbols, space
// separators) and white space. A NUL, an escape, another control character
// or a format character such as U+FEFF makes a line binary.
#pragma once

#include <string_view>

namespace tarnwick::engine {

bool isTextLine(std::string_view bytes);

// Classifies a line as its bytes arrive, a block at a time, without holding
// the line: IsTextFile reads files whose first line may have no end.
class TextLineClassifier {
 public:
  // Feeds the next bytes of the line (no CR or LF among them).
  void Feed(std::string_view bytes);
  // Whether everything fed since the last Reset is a text line.
  bool IsText() const { return good_ && pendingLength_ == 0; }
  // Whether what was fed already makes the line not text, whatever follows.
  bool NotText() const { return !good_; }
  void Reset() {
    good_ = true;
    pendingLength_ = 0;
  }

 private:
  void feedCharacter(char32_t c);

  bool good_ = true;
  unsigned char pending_[4] = {};  // an incomplete UTF-8 sequence at the end of the last block
  size_t pendingLength_ = 0;
};

}  // namespace tarnwick::engine
