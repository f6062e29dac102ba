#pragma once
// The product-discovery section of the system prompt: the maker's products the client does
// not use yet, with the rules for mentioning them, and the client's subscribed products on a
// lower tier. Pure: it reads nothing but the client and the fixed catalogue.
#include <string>

#include "records/clients.hpp"

namespace orlo::chat {

// Empty only when the client uses every product and has no lower-tier subscription.
std::string product_discovery_section(const records::Client* client);

}  // namespace orlo::chat
