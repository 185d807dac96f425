// A hit's snippet: a short window of its text around the first match, white
// space folded, secret-looking values masked and the matches marked.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::search {

// Markers the index puts around each match (private-use characters).
inline constexpr std::string_view kMarkOpen = "\xEE\x80\x80";
inline constexpr std::string_view kMarkClose = "\xEE\x80\x81";

// About how many characters a snippet shows.
inline constexpr size_t kSnippetChars = 220;
// How far around the window secrets are looked for (characters).
inline constexpr size_t kMaskMargin = 512;
// Bytes past its first match that a snippet may reach.
inline constexpr size_t kSnippetReach = 4 * (kSnippetChars + kMaskMargin);

// HTML for the browser; plain text with matches in **…** for agents.
enum class SnippetFormat { Html, Text };

// `marked` is the whole text with kMarkOpen/kMarkClose around each match.
std::string BuildSnippet(std::string_view marked, SnippetFormat format = SnippetFormat::Html,
                         size_t chars = kSnippetChars);

}  // namespace kelvra::search
