// Cells are measured in terminal columns (display_width), not bytes, so that names in CJK scripts or
// with combining accents keep the columns after them in line.
#include "tools/kaloctl/conn_table.h"

#include <stdio.h>

#include <vector>

#include "tools/kaloctl/display_width.h"

namespace kaloctl {

// Turns a JSON array of connections into aligned text in two passes: the first makes cells that
// carry their own width, the second pads them to the widest cell of their column. Member reads the
// fields, ForTerminal makes them printable and measures them, and IdleText words the optional idle
// column. The titles are a row like the others, so they take part in the widths and are taken off
// the count.
const char kWebSessionType[] = "HTTP/HTTPS";

namespace {

constexpr size_t kGap = 2;

// A missing name reads as null through the const operator[]; null, like a type not handled here,
// gives an empty cell.
std::string Member(const Json::Value& item, const char* name) {
  const Json::Value& value = item[name];
  if (value.isString()) return value.asString();
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  return std::string();
}

void Pad(size_t columns, std::string* line) { line->append(columns, ' '); }

}  // namespace

std::string IdleText(const Json::Value& seconds) {
  if (!seconds.isInt64() || seconds.asInt64() < 0) return "unknown";
  const long long s = seconds.asInt64();
  char text[32];
  if (s < 60) {
    snprintf(text, sizeof text, "%llds", s);
  } else if (s < 3600) {
    snprintf(text, sizeof text, "%lldm", s / 60);
  } else if (s < 86400) {
    // 11100 seconds give 3 hours and 185 % 60 = 5 minutes, "3h05m"; the leftover seconds are
    // dropped, not rounded.
    snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
  } else {
    snprintf(text, sizeof text, "%lldd%02lldh", s / 86400, s / 3600 % 24);
  }
  return text;
}

std::string FormatConnTable(const Json::Value& items, bool idle) {
  std::vector<const char*> titles = {"PID", "TIME", "ACCOUNT", "CLIENT", "SERVICE", "RESOURCE"};
  // Index 5 is the place of RESOURCE, so IDLE lands before it. The idle cell of each row below has
  // to use the same index.
  if (idle) titles.insert(titles.begin() + 5, "IDLE");
  const size_t columns = titles.size();
  std::vector<std::vector<TerminalText>> rows;
  rows.push_back({});
  for (const char* title : titles) rows.back().push_back(ForTerminal(title));
  for (const Json::Value& item : items) {
    if (!item.isObject()) continue;
    const std::string type = Member(item, "type");
    const std::string pid = type == kWebSessionType ? "-" : Member(item, "pid");
    rows.push_back({ForTerminal(pid), ForTerminal(Member(item, "time")), ForTerminal(Member(item, "who")),
                    ForTerminal(Member(item, "from")), ForTerminal(type),
                    ForTerminal(Member(item, "descr"))});
    if (idle) rows.back().insert(rows.back().begin() + 5, ForTerminal(IdleText(item["idle_seconds"])));
  }
  // Each width is the maximum over all rows, titles included, so the unsigned subtractions below
  // cannot wrap.
  std::vector<size_t> widths(columns, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < columns; ++i) {
      if (row[i].width > widths[i]) widths[i] = row[i].width;
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    // Process IDs stand right-aligned, as numbers do; the other cells left-aligned, the last unpadded.
    Pad(widths[0] - row[0].width, &line);
    line += row[0].text;
    for (size_t i = 1; i < columns; ++i) {
      Pad(kGap, &line);
      line += row[i].text;
      if (i + 1 < columns) Pad(widths[i] - row[i].width, &line);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  const size_t count = rows.size() - 1;
  out += "\n" + std::to_string(count) + (count == 1 ? " connection.\n" : " connections.\n");
  return out;
}

}  // namespace kaloctl
