#pragma once
// Reading what a firewall already holds, for the programs that add and remove the installation's rules.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform {

// The numbers of the rules in `ufw status numbered` output whose comment is one of `comments`, highest
// first: deleted in that order, the rules still to go keep their numbers.
std::vector<int> UfwRulesCommented(std::string_view statusNumbered, const std::set<std::string>& comments);

} // namespace velmar::platform
