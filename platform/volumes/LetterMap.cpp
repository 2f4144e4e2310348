/*
 * Drive letters are given in passes over one `taken` mask. First, reserved letters and letters
 * already set are marked. Then each unlettered entry takes back the letter remembered for its key.
 * Only after every such claim does any entry take a fresh letter, so a new volume cannot take a
 * letter that a returning volume later in the table would reclaim.
 */
#include "platform/volumes/LetterMap.h"

#include <algorithm>

namespace platform::volumes {

std::vector<std::pair<char16_t, std::string>> AssignLetters(std::vector<VolumeEntry>* table,
                                                            const RememberedLetters& remembered, uint32_t reserved)
{
    std::vector<std::pair<char16_t, std::string>> given;
    bool taken[26] = {};
    for (int i = 0; i < 26; ++i)
        taken[i] = (reserved >> i) & 1u;
    for (const auto& e : *table)
        if (e.letter)
            taken[e.letter - u'A'] = true;
    for (auto& e : *table) {
        if (e.letter)
            continue;
        // Index 2 is C, so A and B are never given here.
        for (int i = 2; i < 26; ++i)
            if (!taken[i] && remembered[i] == e.key) {
                e.letter = static_cast<char16_t>(u'A' + i);
                taken[i] = true;
                break;
            }
    }
    for (auto& e : *table) {
        if (e.letter)
            continue;
        int pick = -1;
        for (int i = 2; i < 26 && pick < 0; ++i)
            if (!taken[i] && remembered[i].empty())
                pick = i;
        for (int i = 2; i < 26 && pick < 0; ++i)
            if (!taken[i])
                pick = i;
        if (pick < 0)
            continue; // more volumes than letters: the rest have none
        e.letter = static_cast<char16_t>(u'A' + pick);
        taken[pick] = true;
        given.emplace_back(e.letter, e.key);
    }
    // Entries still at zero found no free letter; dropping them before the sort leaves only
    // lettered entries, in letter order.
    std::erase_if(*table, [](const VolumeEntry& e) { return e.letter == 0; });
    std::sort(table->begin(), table->end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
    return given;
}

} // namespace platform::volumes
