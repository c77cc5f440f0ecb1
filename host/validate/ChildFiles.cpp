/*
 * Helpers the parent uses on child processes' work: splitting result-file lines into unescaped
 * fields, and quoting words for printed shell commands.
 */
#include "ChildFiles.h"

#include <cctype>
#include <cstring>

#include "Child.h"

namespace kvxhost::validate {

// The split happens on raw tabs before unescaping, so escaped tabs stay inside a field. An empty
// line gives one empty field, and a trailing tab gives a final empty field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(unescapeField(line.substr(start, tab - start)));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// An empty word is quoted as ''. A single quote becomes '\'' so that it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+=:,", c) != nullptr)) plain = false;
    if (plain) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace kvxhost::validate
