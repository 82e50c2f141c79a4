/*
 * Turns one query text into SQL with quoted identifiers and numbered parameters, in two passes.
 * Lexer first cuts the whole text into tokens; Parser then walks them by recursive descent,
 * appending to sql_ and params_ as it recognises each piece. Tokens hold views into the caller's
 * text, so that text must outlive the parse, while the result owns its strings. Both passes stop
 * at the first problem, where refuse() throws DialectError with a byte offset. Templates take the
 * same path, except that their placeholders are marked by the lexer and recorded in slots_ by the
 * parser.
 */
#include "client/dialect.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>

#include "client/ascii.h"

namespace vantry {
namespace {

// CountAll is "count(*)", the one function the dialect knows.
enum class TokenKind { Word, Text, Integer, Punct, CountAll, End };

struct Token {
  TokenKind kind;
  std::size_t offset;
  std::string_view raw;      // the bytes as written in the query text
  std::string text;          // Text: the value with its escapes undone
  std::int64_t number = 0;   // Integer: the value
  bool placeholder = false;  // a template's '%s' or %d
};

// Reserved words, which identifier() refuses as names. Words such as "for", "share", "on" and
// "conflict" are absent because atWords() matches them by position, and "count" is absent because
// only the exact text count(*) is special.
constexpr std::array<std::string_view, 14> kKeywords = {
    "select", "from",   "where", "and",    "order",  "by",  "asc",
    "desc",   "insert", "into",  "values", "update", "set", "delete"};

// Offsets are bytes from 0. With `found` set the message reads like "expected column name at
// offset 7, found FROM"; without it the last part is left out.
[[noreturn]] void refuse(std::string_view what, std::size_t offset, std::string_view found = {}) {
  std::string message(what);
  message += " at offset ";
  message += std::to_string(offset);
  if (!found.empty()) {
    message += ", found ";
    message += found;
  }
  throw DialectError{std::move(message)};
}

// Plain ASCII ranges keep the lexer independent of the locale, and bytes of 0x80 and above fall
// outside them whether char is signed or not.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isWordByte(char c) {
  return isLetter(c) || isDigit(c) || c == '_';
}
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string upper(std::string_view word) {
  std::string result(word);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// The cast to unsigned char comes first because a negative char would give a negative index into
// kHex. Byte 0xC3 is split into 12 and 3 and printed as "byte 0xC3".
std::string byteDescription(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("character '") + c + "'";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0x0f];
}

// Whether the lexer reads a query text or a template whose placeholders
// formatQueryText has not filled yet.
enum class Source { Query, Template };

// pos_ is the next unread byte. Each token method starts with pos_ on the token's first byte and,
// unless it throws, leaves it just past the last one.
class Lexer {
 public:
  Lexer(std::string_view text, Source source) : text_(text), source_(source) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (skipBlanks(); pos_ < text_.size(); skipBlanks()) tokens.push_back(next());
    // The closing End token lets Parser::peek() return something at any distance, and its offset
    // makes messages about a cut-off text point at the end.
    tokens.push_back(Token{TokenKind::End, text_.size(), {}, {}});
    return tokens;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
  }

  // Reading past the end gives '\0', so next() can look one byte ahead without a bounds check of
  // its own.
  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // Needs pos_ inside the text, which run() checks. A minus belongs to a number only when a digit
  // follows it directly: "-5" is one integer, while "- 5" goes to punctuation() and is refused.
  Token next() {
    char c = text_[pos_];
    if (isLetter(c) || c == '_') return word();
    if (isDigit(c) || (c == '-' && isDigit(at(pos_ + 1)))) return integer();
    if (c == '\'') return source_ == Source::Template ? templateLiteral() : textLiteral();
    if (source_ == Source::Template && c == '%' && at(pos_ + 1) == 'd') return numberPlaceholder();
    return punctuation();
  }

  Token word() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && isWordByte(text_[pos_])) ++pos_;
    std::string_view word = text_.substr(start, pos_ - start);
    // No blank may stand inside or before the parentheses. "count (*)" yields the word count and
    // "(", and then the '*' is refused; a bare "count" remains usable as a name.
    if (equalsIgnoringCase(word, "count") && text_.substr(pos_).starts_with("(*)")) {
      pos_ += 3;
      return Token{TokenKind::CountAll, start, text_.substr(start, pos_ - start), {}};
    }
    return Token{TokenKind::Word, start, word, {}};
  }

  // In a template, '%s' stands for a text and any other literal is fixed.
  Token templateLiteral() {
    Token token = textLiteral();
    // Compares the raw bytes, apostrophes included, so only exactly '%s' is a placeholder.
    // Literals such as 'a%sb' or '%d' are refused below, and 'abc' passes as a fixed value.
    if (token.raw == "'%s'") {
      token.placeholder = true;
    } else if (token.raw.find("%s") != std::string_view::npos ||
               token.raw.find("%d") != std::string_view::npos) {
      refuse("a placeholder must be a whole value", token.offset);
    }
    return token;
  }

  // The number stays 0, so the parameter made from this token holds 0 when the template has been
  // translated.
  Token numberPlaceholder() {
    Token token{TokenKind::Integer, pos_, text_.substr(pos_, 2), {}};
    token.placeholder = true;
    pos_ += 2;
    return token;
  }

  Token integer() {
    std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    // Without this check "12ab" would split into the integer 12 and the name ab.
    if (pos_ < text_.size() && isWordByte(text_[pos_])) refuse("malformed number", start);
    Token token{TokenKind::Integer, start, text_.substr(start, pos_ - start), {}};
    const char* first = token.raw.data();
    const char* last = first + token.raw.size();
    // from_chars reads the minus sign as part of the number, so the whole int64 range fits:
    // -9223372036854775808 is accepted, while 9223372036854775808 is one too large and is refused.
    auto [end, error] = std::from_chars(first, last, token.number);
    if (error != std::errc() || end != last) refuse("integer out of range", start);
    return token;
  }

  // A backslash makes the byte after it part of the value, whatever it is.
  Token textLiteral() {
    // Keeps the place of the opening apostrophe, which an "unterminated" message reports, and
    // moves on to the first byte of the value.
    std::size_t start = pos_++;
    std::string value;
    while (pos_ < text_.size() && text_[pos_] != '\'') {
      // Steps over the backslash so that the next byte is copied without being tested as a closing
      // apostrophe: 'it\'s' gives it's, and \n gives the letter n. A doubled apostrophe is no
      // escape; it ends one literal and starts another, which the grammar does not accept side by
      // side.
      if (text_[pos_] == '\\') ++pos_;
      // A backslash as the last byte of the text has nothing to escape; leaving the loop here
      // leads to the "unterminated" refusal instead of a read past the end.
      if (pos_ >= text_.size()) break;
      // PostgreSQL cannot store a NUL in text; refusing it keeps the engines alike.
      if (text_[pos_] == '\0') refuse("NUL byte in text literal", pos_);
      value += text_[pos_++];
    }
    if (pos_ >= text_.size()) refuse("unterminated text literal", start);
    ++pos_;
    return Token{TokenKind::Text, start, text_.substr(start, pos_ - start), std::move(value)};
  }

  Token punctuation() {
    // Two-byte operators come first because the loop takes the first match; with "<" ahead of
    // "<=", the text "<=" would become two tokens.
    static constexpr std::array<std::string_view, 10> kPunctuation = {"<>", "!=", "<=", ">=", ",",
                                                                      "(",  ")",  "=",  "<",  ">"};
    std::string_view rest = text_.substr(pos_);
    // These checks exist for their messages: none of the bytes they name begins an entry of
    // kPunctuation, so the last line would refuse them too, in vaguer words.
    if (rest.starts_with("--") || rest.starts_with("/*")) refuse("comments are not allowed", pos_);
    if (rest[0] == ';') refuse("statement separator ';' is not allowed", pos_);
    if (rest[0] == '"') refuse("double-quoted identifiers are not allowed", pos_);
    if (rest[0] == '.') return take(1);
    for (std::string_view p : kPunctuation) {
      if (rest.starts_with(p)) return take(p.size());
    }
    refuse("unexpected " + byteDescription(rest[0]), pos_);
  }

  Token take(std::size_t length) {
    Token token{TokenKind::Punct, pos_, text_.substr(pos_, length), {}};
    pos_ += length;
    return token;
  }

  std::string_view text_;
  Source source_;
  std::size_t pos_ = 0;
};

// Each rule method consumes its tokens and appends its SQL in one go, so sql_ follows the order of
// the text. The accept methods return false and consume nothing when the token does not match; the
// expect methods throw instead. Separating blanks and commas are written by the enclosing rule.
class Parser {
 public:
  Parser(std::vector<Token> tokens, char placeholderPrefix)
      : tokens_(std::move(tokens)), prefix_(placeholderPrefix) {}

  // Moves sql_ and params_ into the result, so a Parser serves for one call. slots_ stays behind
  // for translateTemplate() to read.
  TranslatedQuery statement() {
    TranslatedQuery query{};
    if (atKeyword("select")) {
      query.kind = StatementKind::Select;
      select();
    } else if (atKeyword("insert")) {
      query.kind = StatementKind::Insert;
      insert();
    } else if (atKeyword("update")) {
      query.kind = StatementKind::Update;
      update();
    } else if (atKeyword("delete")) {
      query.kind = StatementKind::Delete;
      remove();
    } else {
      expected("SELECT, INSERT, UPDATE or DELETE");
    }
    // The rules stop at the first token they have no use for. This check turns such a leftover
    // into an error, for example an "or" after a condition or a second statement.
    if (peek().kind != TokenKind::End) {
      refuse("unexpected text after end of statement", peek().offset);
    }
    query.sql = std::move(sql_);
    query.params = std::move(params_);
    query.rowLock = rowLock_;
    return query;
  }

  // The parameters that placeholders of a template became, in order.
  const std::vector<std::size_t>& slots() const { return slots_; }

 private:
  // Looking beyond the end gives the End token. This needs a non-empty list, which Lexer::run()
  // provides.
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t index = pos_ + ahead;
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // Stays on the End token once there. The reference remains valid after the step, because tokens_
  // is not changed during parsing.
  const Token& advance() {
    const Token& token = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return token;
  }

  // "order" is one of our keywords only where "by" follows it, so that it can
  // also name a column; the other keywords are reserved everywhere.
  bool isKeywordAt(std::size_t ahead) const {
    const Token& token = peek(ahead);
    if (token.kind != TokenKind::Word) return false;
    // In "order by order desc" the first word is followed by "by" and is the keyword; the second
    // is followed by "desc" and is a column.
    if (equalsIgnoringCase(token.raw, "order")) {
      return peek(ahead + 1).kind == TokenKind::Word &&
             equalsIgnoringCase(peek(ahead + 1).raw, "by");
    }
    for (std::string_view keyword : kKeywords) {
      if (equalsIgnoringCase(token.raw, keyword)) return true;
    }
    return false;
  }

  bool atKeyword(std::string_view keyword) const {
    return isKeywordAt(0) && equalsIgnoringCase(peek().raw, keyword);
  }

  // Words that are keywords only in their place at the end of a statement,
  // so that they stay free as names everywhere else.
  bool atWords(std::initializer_list<std::string_view> words) const {
    std::size_t ahead = 0;
    for (std::string_view word : words) {
      const Token& token = peek(ahead++);
      if (token.kind != TokenKind::Word || !equalsIgnoringCase(token.raw, word)) return false;
    }
    return true;
  }

  void skipWords(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) advance();
  }

  // Writes the keyword in capitals whatever its case in the text. acceptPunct() differs in that it
  // writes nothing, so its callers append the punctuation themselves.
  bool acceptKeyword(std::string_view keyword) {
    if (!atKeyword(keyword)) return false;
    advance();
    sql_ += upper(keyword);
    return true;
  }

  void expectKeyword(std::string_view keyword) {
    if (!acceptKeyword(keyword)) expected(upper(keyword));
  }

  bool atPunct(std::string_view p) const {
    return peek().kind == TokenKind::Punct && peek().raw == p;
  }

  bool acceptPunct(std::string_view p) {
    if (!atPunct(p)) return false;
    advance();
    return true;
  }

  void expectPunct(std::string_view p) {
    if (acceptPunct(p)) return;
    // Built by appending: GCC 12 at -O3 warns wrongly about "'" + std::string.
    std::string quoted(1, '\'');
    quoted.append(p).push_back('\'');
    expected(quoted);
  }

  // Names the next token for a message. Integers and names are shown, a name cut after 40 bytes,
  // but a text literal is mentioned without its value.
  std::string describeNext() const {
    const Token& token = peek();
    switch (token.kind) {
      case TokenKind::End:
        return "end of text";
      case TokenKind::Text:
        return "text literal";
      case TokenKind::Integer:
        return "integer " + std::string(token.raw);
      case TokenKind::Punct:
        return "'" + std::string(token.raw) + "'";
      case TokenKind::CountAll:
        return "count(*)";
      case TokenKind::Word:
        break;
    }
    if (isKeywordAt(0)) return upper(token.raw);
    constexpr std::size_t kShown = 40;
    if (token.raw.size() > kShown)
      return "name " + std::string(token.raw.substr(0, kShown)) + "...";
    return "name " + std::string(token.raw);
  }

  [[noreturn]] void expected(std::string_view what) const {
    refuse("expected " + std::string(what), peek().offset, describeNext());
  }

  // Word tokens hold only ASCII letters, digits and underscores, so the name cannot contain a
  // double quote and needs no escaping. Quoting also makes PostgreSQL keep the case as written, so
  // Name and name are different columns there.
  void identifier(std::string_view role) {
    if (peek().kind != TokenKind::Word || isKeywordAt(0)) expected(role);
    sql_ += '"';
    sql_ += advance().raw;
    sql_ += '"';
  }

  // Writes t.a as "t"."a". The lexer drops blanks, so "t . a" is the same reference.
  void columnRef() {
    identifier("column name");
    if (acceptPunct(".")) {
      sql_ += '.';
      identifier("column name");
    }
  }

  void tableList() {
    identifier("table name");
    while (acceptPunct(",")) {
      sql_ += ", ";
      identifier("table name");
    }
  }

  void value() {
    const Token& token = peek();
    // Must come before the value is appended: the size is then the 0-based index the value will
    // get. After the append the size is the 1-based number for the SQL. For the second value the
    // slot is 1 and the placeholder is ?2 or $2.
    if (token.placeholder) slots_.push_back(params_.size());
    if (token.kind == TokenKind::Text) {
      params_.emplace_back(token.text);
    } else if (token.kind == TokenKind::Integer) {
      params_.emplace_back(token.number);
    } else {
      expected("a value (text in apostrophes or an integer)");
    }
    advance();
    sql_ += prefix_;
    sql_ += std::to_string(params_.size());
  }

  void comparisonOperator() {
    static constexpr std::array<std::string_view, 7> kOperators = {"=", "<>", "!=", "<",
                                                                   ">", "<=", ">="};
    // The order of this list does not matter, unlike in the lexer, because acceptPunct() compares
    // whole tokens. "!=" is written as the standard "<>".
    for (std::string_view op : kOperators) {
      if (acceptPunct(op)) {
        sql_ += op == "!=" ? "<>" : op;
        return;
      }
    }
    expected("comparison operator");
  }

  void comparison() {
    columnRef();
    sql_ += ' ';
    comparisonOperator();
    sql_ += ' ';
    // A plain word on the right is a column, as in "a.id = b.id". A keyword there goes to value(),
    // which refuses it with a message asking for a value.
    if (peek().kind == TokenKind::Word && !isKeywordAt(0)) {
      columnRef();
    } else {
      value();
    }
  }

  void optionalWhere() {
    // Looks before accepting because the blank has to be written ahead of the keyword, and only if
    // the clause is there.
    if (!atKeyword("where")) return;
    sql_ += ' ';
    acceptKeyword("where");
    sql_ += ' ';
    comparison();
    while (atKeyword("and")) {
      sql_ += ' ';
      acceptKeyword("and");
      sql_ += ' ';
      comparison();
    }
  }

  void orderItem() {
    columnRef();
    if (atKeyword("asc") || atKeyword("desc")) {
      sql_ += ' ';
      if (!acceptKeyword("asc")) acceptKeyword("desc");
    }
  }

  void optionalOrderBy() {
    if (!atKeyword("order")) return;
    sql_ += ' ';
    acceptKeyword("order");
    sql_ += ' ';
    // Cannot fail here, since atKeyword("order") is true only when "by" follows.
    expectKeyword("by");
    sql_ += ' ';
    orderItem();
    while (acceptPunct(",")) {
      sql_ += ", ";
      orderItem();
    }
  }

  // A bare count(*) is refused by columnRef(); it is accepted only as a parenthesised subselect.
  void selectItem() {
    if (atPunct("(")) {
      countOfRows();
    } else {
      columnRef();
    }
  }

  // "(select count(*) from ...)": the number of rows that match, which may
  // refer to the columns of the enclosing select.
  void countOfRows() {
    // Its values go into the same params_ as those of the outer select and are numbered first,
    // because the select list is parsed before the outer WHERE. With 1 in the subselect's
    // condition and 2 in the outer one, they become $1 and $2.
    expectPunct("(");
    sql_ += '(';
    expectKeyword("select");
    if (peek().kind != TokenKind::CountAll) expected("count(*)");
    advance();
    sql_ += " count(*) ";
    expectKeyword("from");
    sql_ += ' ';
    tableList();
    optionalWhere();
    expectPunct(")");
    sql_ += ')';
  }

  void select() {
    acceptKeyword("select");
    sql_ += ' ';
    selectItem();
    while (acceptPunct(",")) {
      sql_ += ", ";
      selectItem();
    }
    sql_ += ' ';
    if (!acceptKeyword("from")) expected("',' or FROM");
    sql_ += ' ';
    tableList();
    optionalWhere();
    optionalOrderBy();
    optionalRowLock();
  }

  // Runs as the last step of a select, so a lock clause followed by anything else fails the end
  // check in statement().
  void optionalRowLock() {
    if (atWords({"for", "share"})) {
      rowLock_ = RowLock::Share;
    } else if (atWords({"for", "update"})) {
      rowLock_ = RowLock::Update;
    } else {
      return;
    }
    skipWords(2);
  }

  void insert() {
    acceptKeyword("insert");
    sql_ += ' ';
    expectKeyword("into");
    sql_ += ' ';
    identifier("table name");
    sql_ += " (";
    expectPunct("(");
    // Counts the names so that valueRow() can hold each row to the same number; the same counter
    // decides whether a comma goes before the name.
    std::size_t columns = 0;
    do {
      if (columns++ > 0) sql_ += ", ";
      identifier("column name");
    } while (acceptPunct(","));
    expectPunct(")");
    sql_ += ") ";
    expectKeyword("values");
    sql_ += ' ';
    std::size_t rows = 0;
    do {
      if (rows++ > 0) sql_ += ", ";
      valueRow(columns);
    } while (acceptPunct(","));
    if (atWords({"on", "conflict", "do", "nothing"})) {
      skipWords(4);
      sql_ += " ON CONFLICT DO NOTHING";
    }
  }

  // One parenthesised row of an insert, with a value for each of `columns`.
  void valueRow(std::size_t columns) {
    sql_ += '(';
    // Taken before the "(" is consumed, so a mismatch is reported at the start of the row
    // concerned, which helps in a statement of many rows.
    std::size_t valuesOffset = peek().offset;
    expectPunct("(");
    std::size_t values = 0;
    do {
      if (values++ > 0) sql_ += ", ";
      value();
    } while (acceptPunct(","));
    expectPunct(")");
    sql_ += ')';
    if (values != columns) {
      refuse("INSERT names " + std::to_string(columns) + " columns but gives " +
                 std::to_string(values) + " values",
             valuesOffset);
    }
  }

  // The right side of an assignment must be a literal or a placeholder: "set a = 5" is accepted,
  // "set a = b" is refused by value().
  void update() {
    acceptKeyword("update");
    sql_ += ' ';
    identifier("table name");
    sql_ += ' ';
    expectKeyword("set");
    sql_ += ' ';
    std::size_t assignments = 0;
    do {
      if (assignments++ > 0) sql_ += ", ";
      identifier("column name");
      expectPunct("=");
      sql_ += " = ";
      value();
    } while (acceptPunct(","));
    optionalWhere();
  }

  void remove() {
    acceptKeyword("delete");
    sql_ += ' ';
    expectKeyword("from");
    sql_ += ' ';
    identifier("table name");
    optionalWhere();
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  char prefix_;
  std::string sql_;
  std::vector<QueryParam> params_;
  // Indexes into params_ from 0, while the numbers in sql_ count from 1.
  std::vector<std::size_t> slots_;
  RowLock rowLock_ = RowLock::None;
};

}  // namespace

// Read as a query, '%s' is an ordinary text value and a bare %d is refused.
TranslatedQuery translateQuery(std::string_view text, char placeholderPrefix) {
  return Parser(Lexer(text, Source::Query).run(), placeholderPrefix).statement();
}

// With prefix '$', "select a from t where b='%s' and c=7 and d=%d" gives $1, $2 and $3 with slots
// {0, 2}; the fixed 7 stays in params[1]. slots() is read after statement(), which fills it.
TranslatedTemplate translateTemplate(std::string_view format, char placeholderPrefix) {
  Parser parser(Lexer(format, Source::Template).run(), placeholderPrefix);
  TranslatedQuery query = parser.statement();
  return {std::move(query), parser.slots()};
}

}  // namespace vantry
