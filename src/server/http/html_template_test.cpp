/*
 * Renders small templates through Parse and Execute and compares the output byte for byte with the
 * expected text. Tables drive the main tests: one holds templates with their data and result,
 * another holds templates that Parse must turn down. Two further tests cover a template that
 * starts in script because of its name, and a field that the data lacks. The split shows when
 * errors appear: syntax and context errors at parsing, missing data at execution.
 */
#include "server/http/html_template.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

// One row of the rendering table: text is parsed, then executed with data, and must give want
// exactly. name serves the failure output alone.
struct RenderCase {
  const char* name;
  const char* text;
  TemplateData data;
  const char* want;
};

// Lets a row be streamed into a gtest message, so that a failure in the loop shows which case
// broke.
std::ostream& operator<<(std::ostream& os, const RenderCase& c) {
  return os << c.name << ": " << c.text;
}

TEST(HtmlTemplateTest, EscapesEveryInsertionForItsContext) {
  // What is encoded depends on the place. In the path part a quote becomes %22 but the colon
  // before 1714 stays, while after the "?" even "&" and "=" are encoded (2.0&x=<1> gives
  // 2.0%26x%3D%3C1%3E), so the value cannot start a second parameter.
  const RenderCase cases[] = {
      {"text", "<p>{{.X}}</p>", {{"X", "<b>&\"'"}}, "<p>&lt;b&gt;&amp;&#34;&#39;</p>"},
      {"attribute",
       "<a title=\"{{.X}}\">",
       {{"X", "\"><script>"}},
       "<a title=\"&#34;&gt;&lt;script&gt;\">"},
      {"single-quoted attribute", "<a title='{{.X}}'>", {{"X", "'x"}}, "<a title='&#39;x'>"},
      {"url start relative",
       "<a href=\"{{.X}}css/a.css\">",
       {{"X", "../tarnwick/"}},
       "<a href=\"../tarnwick/css/a.css\">"},
      {"url start javascript",
       "<a href=\"{{.X}}\">",
       {{"X", "javascript:alert(1)"}},
       "<a href=\"#ZgotmplZ\">"},
      {"url start http",
       "<a href=\"{{.X}}\">",
       {{"X", "http://h/a b"}},
       "<a href=\"http://h/a%20b\">"},
      {"url path part",
       "<a href=\"http://{{.X}}/t\">",
       {{"X", "10.0.0.1:1714\"x"}},
       "<a href=\"http://10.0.0.1:1714%22x/t\">"},
      {"url query",
       "<link href=\"a.css?v={{.X}}\">",
       {{"X", "2.0&x=<1>"}},
       "<link href=\"a.css?v=2.0%26x%3D%3C1%3E\">"},
      {"script string",
       "<script>var a = {{.X}};</script>",
       {{"X", "</script><b>'\n"}},
       "<script>var a = \"\\u003c/script\\u003e\\u003cb\\u003e\\u0027\\n\";</script>"},
      {"script bool",
       "<script>var a = {{.X}};</script>",
       {{"X", true}},
       "<script>var a = true;</script>"},
      {"trusted",
       "<script>x = {{.X}};</script>",
       {{"X", TemplateValue::Trusted("{\"a\":1}")}},
       "<script>x = {\"a\":1};</script>"},
      {"after script back to text",
       "<script>1</script>{{.X}}",
       {{"X", "<"}},
       "<script>1</script>&lt;"},
      {"comment text is literal", "<!-- c -->{{.X}}", {{"X", "<"}}, "<!-- c -->&lt;"},
      {"negated condition false", "{{if not .F}}hidden{{end}}!", {{"F", true}}, "!"},
      {"negated condition true", "{{if not .F}}shown{{end}}!", {{"F", false}}, "shown!"},
      {"condition with else", "{{if .F}}a{{else}}b{{end}}", {{"F", false}}, "b"},
      {"condition on text", "{{if .S}}a{{else}}b{{end}}", {{"S", ""}}, "b"},
      {"condition in attribute",
       "<li class=\"x{{if not .F}} d-none{{end}}\">",
       {{"F", false}},
       "<li class=\"x d-none\">"},
      {"number", "<p>{{.N}}</p>", {{"N", int64_t{42}}}, "<p>42</p>"},
  };
  for (const RenderCase& c : cases) {
    auto parsed = HtmlTemplate::Parse("page.html", c.text);
    // ASSERT ends the test here, since the next line dereferences parsed; a wrong rendering below
    // is an EXPECT, so the later rows still run.
    ASSERT_TRUE(parsed) << c << " → " << parsed.error().Message();
    auto out = parsed->Execute(c.data);
    ASSERT_TRUE(out) << c << " → " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c;
  }
}

TEST(HtmlTemplateTest, ScriptTemplateStartsInScript) {
  auto parsed =
      HtmlTemplate::Parse("tarnwick.res.js", "Tarnwick.Curr = {{.Curr}}; var s = {{.S}};");
  ASSERT_TRUE(parsed);
  auto out =
      parsed->Execute({{"Curr", TemplateValue::Trusted("{\"p\":\"\\u003c\"}")}, {"S", "<x>"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Tarnwick.Curr = {\"p\":\"\\u003c\"}; var s = \"\\u003cx\\u003e\";");
}

TEST(HtmlTemplateTest, RefusesUnsafePlacesAndBadSyntax) {
  // Refused by Parse, before there is any data. In the last row the text after {{end}} would start
  // inside an href value when F is true and in element text when it is false, so no single
  // escaping fits it.
  const char* bad[] = {
      "<a {{.X}}>",                      // inside a tag
      "<a href={{.X}}>",                 // unquoted attribute
      "<a onclick=\"{{.X}}\">",          // event handler
      "<a style=\"{{.X}}\">",            // style attribute
      "<style>{{.X}}</style>",           // style element
      "<!-- {{.X}} -->",                 // comment
      "{{.X",                            // unclosed action
      "{{if .X}}a",                      // missing end
      "{{end}}",                         // stray end
      "{{range .X}}{{end}}",             // unsupported action
      "{{.X-Y}}",                        // bad field name
      "{{if .F}}<a href=\"{{end}}x\">",  // branches in different contexts
  };
  for (const char* text : bad) {
    EXPECT_FALSE(HtmlTemplate::Parse("page.html", text)) << text;
  }
}

TEST(HtmlTemplateTest, MissingFieldFailsExecution) {
  // Parse succeeds because it sees no data; the field is looked up by Execute.
  auto parsed = HtmlTemplate::Parse("page.html", "<p>{{.Missing}}</p>");
  ASSERT_TRUE(parsed);
  auto out = parsed->Execute({});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Message().find("Missing"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::server
