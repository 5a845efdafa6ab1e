// db_backup_reader.h - the descriptions of a backup file that need no
// restore: its header and the names of the databases it holds. Both read
// only the head of the file (header and entries), never the block stream or
// the CRC, and answer with an M status text; they never raise.
//
// Replies on failure, the same for both:
//   "1,Failed to open file."            path of 260 characters or more, or
//                                        the file cannot be opened
//   "2,Failed to read file."            the header cannot be read in full, or
//                                        the file is too short for the entries
//                                        the header announces
//   "3,Invalid backup file signature."  the first 18 bytes are not the
//                                        signature text and its NUL
//
// Any thread.
#pragma once

#include <string>

namespace orx {

// "0,<signature>,FULL|DIFF,<stamp>,<count>,<date>" or a failure reply.
std::string ReadBackupInfo(const std::string& path);
// The entries' names joined by "," (no status in front), or a failure reply.
std::string ReadBackupDatabases(const std::string& path);

}  // namespace orx
