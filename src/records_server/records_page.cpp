// SPDX-License-Identifier: MIT
// records_page.cpp -- the records page: a static page of tables, with no
// script, under a policy that lets none run.
#include "records_server/records_page.h"

#include "records/records_file.h"
#include "records_server/database.h"
#include "records_server/round_times.h"

namespace rserver {
namespace {

// For text inside HTML elements and attributes.
std::string EscapeHtml(const std::string& text) {
    // One pass over the input, so the ampersands it writes are not escaped again; the text A&B
    // grows from 3 characters to 7. Both kinds of quote are replaced, so the result fits an
    // attribute quoted either way.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Builds the whole page in memory, asking the database once for each level. The caller sets the
// headers.
std::string PageHtml(Database* db, const std::string& font, bool hasPage) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>PLUVIOTA records</title><style>\n";
    // Without a font this rule is left out and the family named in the body rule falls back to
    // sans-serif.
    if (!font.empty())
        html += "@font-face { font-family: pluviota; src: url(\"" + EscapeHtml(font) + "\"); }\n";
    html +=
        "body { margin: 0; background: #0a1633; color: #dde6ff; font: 16px/1.5 pluviota, sans-serif; }\n"
        "main { max-width: 760px; margin: 0 auto; padding: 24px; }\n"
        "h1 { color: #fff; letter-spacing: 0.2em; } h2 { color: #9cc4ff; margin-top: 32px; }\n"
        "table { width: 100%; border-collapse: collapse; background: #13244d; }\n"
        "th, td { padding: 6px 10px; text-align: left; border-bottom: 1px solid #23386b; }\n"
        "td.n { text-align: right; } a { color: #ffd86b; } .ok { color: #7be38b; }\n"
        ".live { color: #0a1633; background: #9cc4ff; padding: 0 6px; border-radius: 3px; }\n"
        "</style></head><body><main><h1>RECORDS</h1>\n";
    if (hasPage) html += "<p><a href=\"/play/\">Play PLUVIOTA</a></p>\n";
    for (int level = 0; level < records::kLevels; ++level) {
        html += std::string("<h2>") + records::LevelTitle(level) + "</h2>\n";
        auto list = db->Records(level);
        // A level without records keeps its heading and shows a sentence in place of an empty
        // table.
        if (list.empty()) {
            html += "<p>No verified round yet.</p>\n";
            continue;
        }
        html += "<table><tr><th>#</th><th>Name</th><th>Time</th><th>Date</th><th></th><th></th><th>Replay</th></tr>\n";
        // The place is just the position in the list, starting at 1, so the ranking rests on the
        // order in which Records returns its entries, and two equal times still get different
        // places.
        int place = 0;
        for (const RecordEntry& e : list) {
            // The number serves twice, in the replay's link and in the name the download is saved
            // under.
            std::string id = std::to_string(e.id);
            // The player's name is text that came with a post, so it goes through EscapeHtml
            // before it enters the table.
            html += "<tr><td class=\"n\">" + std::to_string(++place) + "</td><td>" + EscapeHtml(e.player) +
                    "</td><td class=\"n\">" + SecondsText(e.frames) + " s</td><td>" + DateText(e.posted) +
                    "</td><td class=\"ok\" title=\"verified by replay\">&#10003; verified</td><td>" +
                    (e.live ? "<span class=\"live\" title=\"its session ran in real time on this server's clock\">live</span>" : "") + "</td>"
                    "<td><a href=\"/api/v1/rounds/" + id + "/replay\" download=\"pluviota-round-" + id +
                    ".pluvrep\">replay</a></td></tr>\n";
        }
        html += "</table>\n";
    }
    // This wording explains the two marks in the table: verified is about the replay, live only
    // about the session's timing. Change it along with the rules that set round.live in PostRound.
    html += "<p>Every time here was played again by the server from its replay. A live round's session ran "
            "at the speed of real time by this server's clock, and the round was posted as it ended; no clock "
            "can tell whether it was played there or made slowly elsewhere and played back. Watch one with "
            "<code>pluviota --watch FILE</code>.</p></main></body></html>\n";
    return html;
}

}  // namespace

void RecordsPage(Database* db, const std::string& font, bool hasPage, Response* res) {
    // Everything is forbidden by default, scripts included. The style element needs
    // 'unsafe-inline', and the font under /play/ needs 'self'. A script, a frame or a stylesheet
    // from elsewhere added to PageHtml would be blocked by browsers until this policy names it.
    res->Set("Content-Security-Policy",
             "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; img-src 'self'");
    res->Set("Content-Type", "text/html; charset=utf-8");
    res->body = PageHtml(db, font, hasPage);
}

}  // namespace rserver
