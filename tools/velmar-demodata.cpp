// Writes the demo shop's data as SQL to standard output, ready for the database client:
//   velmar-demodata [--products N] [--customers N] [--sales N] | mariadb velmardb
#include "tools/uDemoData.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    velmar::TDemoDataOptions options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        int* target = std::strcmp(arg, "--products") == 0    ? &options.Products
                      : std::strcmp(arg, "--customers") == 0 ? &options.Customers
                      : std::strcmp(arg, "--sales") == 0     ? &options.Sales
                                                             : nullptr;
        char* end = nullptr;
        if (!target || i + 1 == argc || (*target = int(std::strtol(argv[++i], &end, 10)), *end != 0) || *target < 0) {
            std::cerr << "usage: velmar-demodata [--products N] [--customers N] [--sales N]\n";
            return 2;
        }
    }
    std::ios::sync_with_stdio(false);
    std::cout << "SET NAMES utf8mb4;\nSET autocommit = 0;\n";
    velmar::GenerateDemoData(options, [](const std::string& statement) { std::cout << statement << ";\n"; });
    std::cout << "COMMIT;\n";
    std::cout.flush();
    return std::cout ? 0 : 1;
}
