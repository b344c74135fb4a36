// A small HTML template engine with context-aware escaping, enough for our
// own pages:
//
//   {{.Name}}                       insert a field
//   {{if .Flag}} … {{else}} … {{end}}   condition (else optional)
//   {{if not .Flag}} … {{end}}      negated condition
//
// The context of every insertion is worked out when the template is
// parsed: element text and quoted attribute values are HTML-escaped, URL
// attributes (href, src, action, …) are filtered and percent-encoded (fully
// query-escaped after a "?"), and inside <script> (or in a template whose
// name ends in ".js") a value becomes a JavaScript string literal. A value
// marked trusted is inserted unchanged. Places where escaping cannot be
// made safe (inside a tag, an unquoted attribute, an event-handler or style
// attribute, a <style> element, a comment) are parse errors.
//
// A parsed template is immutable; Execute may run concurrently.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tarnwick::server {

struct TemplateValue {
  std::variant<std::string, bool, int64_t> value;
  bool trusted = false;  // markup or script that is inserted unescaped

  TemplateValue(std::string text) : value(std::move(text)) {}    // NOLINT: implicit
  TemplateValue(const char* text) : value(std::string(text)) {}  // NOLINT: implicit
  TemplateValue(bool flag) : value(flag) {}                      // NOLINT: implicit
  TemplateValue(int64_t number) : value(number) {}               // NOLINT: implicit

  static TemplateValue Trusted(std::string text) {
    TemplateValue v(std::move(text));
    v.trusted = true;
    return v;
  }
};

using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

class HtmlTemplate {
 public:
  // Parses text; name is the template's name (its last path element) and
  // decides the start context (".js" starts in script). Errors: the syntax
  // error or unsafe insertion point, with its line number.
  static Result<HtmlTemplate> Parse(std::string name, std::string_view text);

  // Renders with data. Errors: a field the data does not have.
  Result<std::string> Execute(const TemplateData& data) const;

  const std::string& Name() const { return name_; }

  struct Node;

 private:
  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

// Escapers, public for their tests.
std::string EscapeHtml(std::string_view text);
// A JavaScript string literal in double quotes; "<", ">", "&", "'" as \uXXXX.
std::string EscapeJsString(std::string_view text);
// Everything but unreserved characters as %XX.
std::string EscapeQueryComponent(std::string_view text);
// A URL for an attribute: unsafe schemes replaced by "#ZgotmplZ", bytes
// outside the URL character set percent-encoded (existing escapes kept).
std::string FilterAndNormalizeUrl(std::string_view url);

}  // namespace tarnwick::server
