#pragma once
// Realistic demo data for the point-of-sale tables: Turkish product, customer and place names,
// valid EAN-13 barcodes, prices with VAT rates, a year of sales. The same options give the same data
// (a fixed random seed), apart from the sales dates, which end on `LastSaleDay`.
#include "shared/uDateTime.h"

#include <functional>
#include <string>

namespace velmar {

struct TDemoDataOptions {
    int Products = 10000;
    int Customers = 2000;
    int Sales = 50000;
    int RowsPerStatement = 1000;
    unsigned Seed = 482;
    // Sales fall on the 365 days up to and including this day; zero: today.
    TDateTime LastSaleDay{};
};

// Calls `emit` with each INSERT statement (no trailing semicolon), categories first, then products,
// customers and sales. The tables must exist (tests/fixtures/schema.sql) and be empty.
void GenerateDemoData(const TDemoDataOptions& options, const std::function<void(const std::string&)>& emit);

} // namespace velmar
