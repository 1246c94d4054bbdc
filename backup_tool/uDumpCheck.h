#pragma once
// What a backup file holds, read before anything of the database is touched: whether it is a whole dump
// of the database server's dump program (its first and last lines), which databases it names, which
// tables it creates and fills with which columns, and whether it holds a command of the client program
// itself ("\!", "system", "source", ...), which a dump never contains but a planted file could.
//
// The scanner follows the client's own reading: quotes, comments, and the statement delimiter that dumps
// change around triggers and routines ("DELIMITER ;;"), so a word inside a value is never taken for a
// command. No database work, no Qt.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmar::backuptool {

struct TDumpFacts {
    bool Readable = false;
    std::uintmax_t Size = 0;
    bool StartsLikeDump = false; // first line "-- MariaDB dump" or "-- MySQL dump"
    bool Complete = false;       // last line "-- Dump completed ..."
    // Databases named by USE, CREATE DATABASE and DROP DATABASE.
    std::set<std::string> Databases;
    std::set<std::string> CreatedTables;
    std::set<std::string> InsertedTables;
    // Column lists of the INSERT statements (complete inserts), per table, as first seen.
    std::map<std::string, std::vector<std::string>> InsertColumns;
    // The first client command found (the line, cut to 80 characters), empty when there is none.
    std::string ClientCommand;
};

// Reads the file once, from start to end.
TDumpFacts ReadDumpFacts(const std::string& path);

// Only the first and last lines: whether a freshly written file is a whole dump. Sets Readable, Size,
// StartsLikeDump and Complete.
TDumpFacts ReadDumpEnds(const std::string& path);

} // namespace velmar::backuptool
