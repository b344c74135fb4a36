/*
 * Parses page templates into a tree of nodes and renders that tree against a map of named values.
 * While parsing, the literal text is fed to a scanner that tracks the position in the HTML, and
 * each inserted field asks the scanner how a value there has to be escaped. The answer is stored
 * in the field's node, so rendering only applies it. An insertion at a place the scanner refuses
 * therefore fails the parse and never reaches rendering, which itself fails only on a field absent
 * from the data.
 */
#include "server/http/html_template.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/format.h"

namespace tarnwick::server {

namespace {

// Where an insertion stands, and so how its value is escaped.
enum class Escape { kHtml, kUrlStart, kUrlRest, kUrlQuery, kJs };

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F are where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string LowerString(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// Only s is lowered, so prefix must already be in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// Attributes whose value is a URL. The names are in lower case because Feed lowers attrName_
// before Insert looks it up here.
const std::set<std::string, std::less<>>& UrlAttributes() {
  static const std::set<std::string, std::less<>> kNames = {
      "action",   "background", "cite",   "data", "formaction", "href", "icon",
      "longdesc", "manifest",   "poster", "src",  "usemap",     "xmlns"};
  return kNames;
}

// Follows the HTML around the insertions, far enough to know each
// insertion's context. Only the template's own literal text is fed in; an
// inserted value is escaped so that it cannot change the context.
class ContextScanner {
 public:
  enum class State {
    kText,
    kTag,
    kAfterAttrName,
    kBeforeValue,
    kAttrValue,
    kAttrUnquoted,
    kScript,
    kStyle,
    kComment
  };
  enum class UrlPart { kStart, kPath, kQuery };

  explicit ContextScanner(bool script) : state_(script ? State::kScript : State::kText) {}

  // State is kept between calls, so an attribute value split by insertions goes on where the last
  // literal left it. Each pass either advances i or moves to a state that handles the same
  // character, which is what ends the loop.
  void Feed(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      char c = s[i];
      switch (state_) {
        case State::kText:
          if (c == '<') {
            if (s.substr(i).starts_with("<!--")) {
              state_ = State::kComment;
              i += 4;
              continue;
            }
            size_t j = i + 1;
            bool endTag = j < s.size() && s[j] == '/';
            if (endTag) ++j;
            // Only a letter after "<" or "</" opens a tag; in "a < b" the sign stays text.
            if (j < s.size() && IsAlpha(s[j])) {
              size_t k = j;
              while (k < s.size() &&
                     (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '-'))
                ++k;
              tagName_ = LowerString(s.substr(j, k - j));
              endTag_ = endTag;
              state_ = State::kTag;
              i = k;
              continue;
            }
          }
          ++i;
          break;
        case State::kComment:
          if (s.substr(i).starts_with("-->")) {
            state_ = State::kText;
            i += 3;
          } else {
            ++i;
          }
          break;
        case State::kTag:
          if (IsSpace(c) || c == '/') {
            ++i;
          } else if (c == '>') {
            ++i;
            // Only a start tag enters script or style content; without the endTag_ test, the ">"
            // of "</script>" would lead straight back into kScript.
            if (!endTag_ && tagName_ == "script") {
              state_ = State::kScript;
            } else if (!endTag_ && tagName_ == "style") {
              state_ = State::kStyle;
            } else {
              state_ = State::kText;
            }
          } else {
            // If the character is "=", the name is empty and i stays put, but kAfterAttrName then
            // consumes it.
            size_t k = i;
            while (k < s.size() && !IsSpace(s[k]) && s[k] != '=' && s[k] != '>' && s[k] != '/') ++k;
            attrName_ = LowerString(s.substr(i, k - i));
            state_ = State::kAfterAttrName;
            i = k;
          }
          break;
        case State::kAfterAttrName:
          if (IsSpace(c)) {
            ++i;
          } else if (c == '=') {
            state_ = State::kBeforeValue;
            ++i;
          } else {
            // An attribute without a value, such as "disabled": the character is not consumed, so
            // kTag reads it as the start of the next name or the end of the tag.
            state_ = State::kTag;
          }
          break;
        case State::kBeforeValue:
          if (IsSpace(c)) {
            ++i;
          } else if (c == '"' || c == '\'') {
            quote_ = c;
            urlPart_ = UrlPart::kStart;
            state_ = State::kAttrValue;
            ++i;
          } else {
            // Not consumed here, so that kAttrUnquoted can still see a ">" that directly follows
            // the "=".
            state_ = State::kAttrUnquoted;
          }
          break;
        case State::kAttrValue:
          if (c == quote_) {
            state_ = State::kTag;
          } else if (c == '?' || c == '#') {
            // From the first "?" or "#" on, the value counts as query until the closing quote. In
            // href="/log?id=" the "/" moves kStart to kPath and the "?" moves it to kQuery.
            urlPart_ = UrlPart::kQuery;
          } else if (urlPart_ == UrlPart::kStart) {
            urlPart_ = UrlPart::kPath;
          }
          ++i;
          break;
        case State::kAttrUnquoted:
          // The ">" is left for kTag, which decides whether script, style or text follows.
          if (IsSpace(c) || c == '>') {
            state_ = State::kTag;
          } else {
            ++i;
          }
          break;
        case State::kScript:
        case State::kStyle: {
          std::string_view end = state_ == State::kScript ? "</script" : "</style";
          // Inside script and style nothing but their own end tag is recognised, so a "<" in a
          // comparison or a string opens no tag.
          if (StartsWithNoCase(s.substr(i), end)) {
            tagName_ = std::string(end.substr(2));
            endTag_ = true;
            state_ = State::kTag;
            i += end.size();
          } else {
            ++i;
          }
          break;
        }
      }
    }
  }

  // The escaping for an insertion here, or an error for a place where no
  // escaping is safe. Records the insertion (a URL has begun).
  Result<Escape> Insert() {
    switch (state_) {
      case State::kText:
        return Escape::kHtml;
      case State::kScript:
        return Escape::kJs;
      case State::kAttrValue: {
        // These attributes hold script or CSS, and Escape has no form for either inside an
        // attribute, so the template is refused. The names are matched by prefix: whatever begins
        // with "on" counts.
        if (attrName_.starts_with("on") || attrName_ == "style") {
          return Fail(Format("cannot insert into attribute %s", attrName_));
        }
        if (!UrlAttributes().contains(attrName_)) return Escape::kHtml;
        UrlPart part = urlPart_;
        // The inserted value itself is never fed in, so the start of the URL is marked as passed
        // here. In href="{{.A}}{{.B}}" A gets kUrlStart and B gets kUrlRest.
        if (urlPart_ == UrlPart::kStart) urlPart_ = UrlPart::kPath;
        if (part == UrlPart::kStart) return Escape::kUrlStart;
        return part == UrlPart::kPath ? Escape::kUrlRest : Escape::kUrlQuery;
      }
      case State::kTag:
      case State::kAfterAttrName:
      case State::kBeforeValue:
        return Fail("cannot insert inside a tag");
      case State::kAttrUnquoted:
        return Fail("cannot insert into an unquoted attribute");
      case State::kStyle:
        return Fail("cannot insert into a style element");
      case State::kComment:
        return Fail("cannot insert into a comment");
    }
    return Fail("unknown context");
  }

  // Compares the whole state, so that whatever follows an {{if}} is scanned the same way whichever
  // branch is rendered. A new member that affects scanning belongs here too.
  bool operator==(const ContextScanner& other) const {
    return state_ == other.state_ && tagName_ == other.tagName_ && endTag_ == other.endTag_ &&
           attrName_ == other.attrName_ && quote_ == other.quote_ && urlPart_ == other.urlPart_;
  }

 private:
  State state_;
  std::string tagName_;
  bool endTag_ = false;
  std::string attrName_;
  char quote_ = '"';
  UrlPart urlPart_ = UrlPart::kStart;
};

}  // namespace

// One piece of a parsed template. escape matters only for kField; negate, then and otherwise only
// for kIf, where text names the field tested.
struct HtmlTemplate::Node {
  enum class Kind { kLiteral, kField, kIf };
  Kind kind = Kind::kLiteral;
  std::string text;  // literal text or field name
  Escape escape = Escape::kHtml;
  bool negate = false;
  std::vector<Node> then;
  std::vector<Node> otherwise;
};

namespace {

using Node = HtmlTemplate::Node;

// A recursive descent over text, with pos and scanner shared by the nested ParseList calls. The
// nodes copy what they need, so text has to last only as long as the parse.
struct Parser {
  std::string_view text;
  size_t pos = 0;
  ContextScanner scanner;

  int LineAt(size_t at) const {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
  }

  Error ErrorAt(size_t at, const std::string& message) const {
    return Errorf("line %d: %s", LineAt(at), message);
  }

  // Parses nodes until "{{else}}", "{{end}}" or the end; terminator tells
  // which ("" at the end of the text).
  Result<std::vector<Node>> ParseList(std::string& terminator) {
    std::vector<Node> nodes;
    for (;;) {
      size_t open = text.find("{{", pos);
      std::string_view literal =
          text.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
      if (!literal.empty()) {
        // Fed before the action behind it is looked at, so that Insert judges the position right
        // at the "{{".
        scanner.Feed(literal);
        nodes.push_back(
            Node{Node::Kind::kLiteral, std::string(literal), Escape::kHtml, false, {}, {}});
      }
      if (open == std::string_view::npos) {
        pos = text.size();
        terminator.clear();
        return nodes;
      }
      size_t close = text.find("}}", open + 2);
      if (close == std::string_view::npos) return Fail(ErrorAt(open, "unclosed action"));
      std::string_view action = text.substr(open + 2, close - open - 2);
      while (!action.empty() && IsSpace(action.front())) action.remove_prefix(1);
      while (!action.empty() && IsSpace(action.back())) action.remove_suffix(1);
      pos = close + 2;

      // Returned to the caller without checking that an {{if}} is open; the nested call expects
      // these words, and Parse rejects them at the top level.
      if (action == "else" || action == "end") {
        terminator = std::string(action);
        return nodes;
      }
      if (action.starts_with("if ")) {
        std::string_view condition = action.substr(3);
        while (!condition.empty() && IsSpace(condition.front())) condition.remove_prefix(1);
        bool negate = false;
        if (condition.starts_with("not ")) {
          negate = true;
          condition.remove_prefix(4);
          while (!condition.empty() && IsSpace(condition.front())) condition.remove_prefix(1);
        }
        auto field = FieldName(condition, open);
        if (!field) return Fail(field.error());
        // Both branches must be scanned from the same starting point, so the state is saved here
        // and put back before the second one.
        ContextScanner before = scanner;
        std::string end;
        auto thenNodes = ParseList(end);
        if (!thenNodes) return Fail(thenNodes.error());
        std::vector<Node> elseNodes;
        ContextScanner afterThen = scanner;
        if (end == "else") {
          scanner = before;
          auto parsed = ParseList(end);
          if (!parsed) return Fail(parsed.error());
          elseNodes = std::move(*parsed);
        } else {
          // Without an {{else}} the other branch is empty and ends where it began, so the then
          // branch must leave the context unchanged. href="{{if .A}}/x{{end}}" is refused, as the
          // URL has begun in one case and not in the other.
          scanner = before;
        }
        // Reached when the text ran out, which leaves end empty, or when a second {{else}} ended
        // the else branch.
        if (end != "end") return Fail(ErrorAt(open, "missing {{end}}"));
        if (!(scanner == afterThen))
          return Fail(ErrorAt(open, "branches of {{if}} end in different contexts"));
        Node node;
        node.kind = Node::Kind::kIf;
        node.text = *field;
        node.negate = negate;
        node.then = std::move(*thenNodes);
        node.otherwise = std::move(elseNodes);
        nodes.push_back(std::move(node));
        continue;
      }
      auto field = FieldName(action, open);
      if (!field) return Fail(field.error());
      // Insert also advances the URL position, so it must be called exactly once for each field,
      // in template order.
      auto escape = scanner.Insert();
      if (!escape) return Fail(ErrorAt(open, escape.error().Message()));
      Node node;
      node.kind = Node::Kind::kField;
      node.text = *field;
      node.escape = *escape;
      nodes.push_back(std::move(node));
    }
  }

  // Takes a dot followed by letters, digits or underscores and returns the name without the dot.
  // Nested access such as ".a.b" is refused, as is a lone ".".
  Result<std::string> FieldName(std::string_view action, size_t at) const {
    if (action.size() < 2 || action[0] != '.') {
      return Fail(ErrorAt(at, Format("unsupported action {{%s}}", std::string(action))));
    }
    for (char c : action.substr(1)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
        return Fail(ErrorAt(at, Format("bad field name %s", std::string(action))));
      }
    }
    return std::string(action.substr(1));
  }
};

std::string ValueText(const TemplateValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.value)) return *s;
  if (const auto* b = std::get_if<bool>(&v.value)) return *b ? "true" : "false";
  return std::to_string(std::get<int64_t>(v.value));
}

// The empty string, false and 0 are false. Strings are judged by length alone, so "0" and "false"
// count as true.
bool Truthy(const TemplateValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.value)) return !s->empty();
  if (const auto* b = std::get_if<bool>(&v.value)) return *b;
  return std::get<int64_t>(v.value) != 0;
}

std::string Escaped(const TemplateValue& v, Escape escape) {
  // A value marked trusted goes out unchanged in whatever context it stands, so the code that sets
  // the mark answers for its content.
  if (v.trusted) return ValueText(v);
  switch (escape) {
    case Escape::kHtml:
      return EscapeHtml(ValueText(v));
    case Escape::kUrlStart:
      // Two layers: the URL step keeps "&" and the single quote, which the HTML step then turns
      // into references for the attribute.
      return EscapeHtml(FilterAndNormalizeUrl(ValueText(v)));
    case Escape::kUrlRest: {
      // Past the scheme, a value cannot change it; only normalise.
      std::string normal = FilterAndNormalizeUrl("x/" + ValueText(v));
      // The "x/" in front puts a slash before any colon, so "a:b" is not taken for a scheme; the
      // two characters are cut off again here.
      return EscapeHtml(normal.substr(2));
    }
    case Escape::kUrlQuery:
      // No HTML step is needed, since the result holds only unreserved characters and percent
      // escapes.
      return EscapeQueryComponent(ValueText(v));
    case Escape::kJs:
      // A string brings its own double quotes, so the template writes {{.Name}} without any.
      // Booleans and numbers are already valid literals.
      if (std::holds_alternative<std::string>(v.value))
        return EscapeJsString(std::get<std::string>(v.value));
      return ValueText(v);
  }
  return {};
}

// Appends to out as it goes, so a failure leaves partial text there; Execute discards it. Fields
// in a branch not taken are not looked up and may be missing from the data.
Result<void> Render(const std::vector<Node>& nodes, const TemplateData& data, std::string& out) {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case Node::Kind::kLiteral:
        out += node.text;
        break;
      case Node::Kind::kField: {
        auto it = data.find(node.text);
        if (it == data.end()) return Fail(Format("no field %s in the data", node.text));
        out += Escaped(it->second, node.escape);
        break;
      }
      case Node::Kind::kIf: {
        auto it = data.find(node.text);
        if (it == data.end()) return Fail(Format("no field %s in the data", node.text));
        // With "not", a true value gives true != true, which is false, and selects the otherwise
        // list.
        bool take = Truthy(it->second) != node.negate;
        auto result = Render(take ? node.then : node.otherwise, data, out);
        if (!result) return result;
        break;
      }
    }
  }
  return Ok();
}

}  // namespace

// A name ending in ".js" starts the scanner in script context, so its fields are escaped as
// JavaScript literals although no script tag surrounds them.
Result<HtmlTemplate> HtmlTemplate::Parse(std::string name, std::string_view text) {
  Parser parser{text, 0, ContextScanner(name.ends_with(".js"))};
  std::string terminator;
  auto nodes = parser.ParseList(terminator);
  if (!nodes) return Fail(nodes.error());
  // Parsing stopped before the end of the text, at an {{else}} or {{end}} that no {{if}} claims.
  if (!terminator.empty())
    return Fail(parser.ErrorAt(parser.pos, Format("unexpected {{%s}}", terminator)));
  HtmlTemplate result;
  result.name_ = std::move(name);
  result.nodes_ = std::make_shared<const std::vector<Node>>(std::move(*nodes));
  return result;
}

Result<std::string> HtmlTemplate::Execute(const TemplateData& data) const {
  std::string out;
  auto result = Render(*nodes_, data, out);
  if (!result) return Fail(result.error());
  return out;
}

// Covers element text and attribute values in either kind of quote. Text that is already escaped
// is escaped again: "&amp;" becomes "&amp;amp;".
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        // NUL is replaced by U+FFFD, written as its three UTF-8 bytes.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns the literal with its surrounding quotes. Bytes from 0x80 up pass unchanged, so UTF-8
// text stays as it is.
std::string EscapeJsString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'' || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Writes the high four bits first: 0x2F gives "%2F".
void AppendPercent(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

// Works byte by byte, so a character of two UTF-8 bytes becomes two escapes. A space becomes
// "%20", not "+".
std::string EscapeQueryComponent(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

std::string FilterAndNormalizeUrl(std::string_view url) {
  // A colon marks a scheme only if it comes before any "/", "?" or "#": "mailto:x" has one, "/a:b"
  // has none. URLs without a scheme pass the check.
  size_t colon = url.find_first_of(":/?#");
  if (colon != std::string_view::npos && url[colon] == ':') {
    std::string scheme = LowerString(url.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return "#ZgotmplZ";
  }
  std::string out;
  for (unsigned char c : url) {
    // "%" is kept, so existing escapes are not doubled: "a b%20c" becomes "a%20b%20c".
    if (IsUnreserved(c) || std::string_view(";/?:@&=+$,#[]!'()*%").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

}  // namespace tarnwick::server
