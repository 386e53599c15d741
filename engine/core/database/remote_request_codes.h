// Request codes of the remote requests that sessions, databases, tables,
// cursors and statements send; their names are TranslateRequestConstant's.
// The connection's own requests (connect, login, ping...) belong to the
// remote client.
#pragma once

#include <cstdint>

namespace kolvex {

// Databases, passwords, transactions.
inline constexpr uint16_t REQUEST_GETTABLENAMES = 50;
// The number itself goes into the request, so changing an existing value breaks every peer that
// still uses the old one. A number absent from this list is not necessarily free, because the
// connection's own requests and the administration requests are defined elsewhere.
inline constexpr uint16_t REQUEST_OPENDATADIR = 60;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 70;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 80;
inline constexpr uint16_t REQUEST_DELPASSWORD = 90;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 100;
inline constexpr uint16_t REQUEST_STARTTRANS = 110;
inline constexpr uint16_t REQUEST_COMMITTRANS = 120;
inline constexpr uint16_t REQUEST_ROLLBACKTRANS = 130;
// RemoteBackup packs the name, description, compression byte, table list and two callback flags
// for this code, and reads back one boolean. The three backup codes 131 to 133 sit between 130 and
// 140, outside the usual step of ten.
inline constexpr uint16_t REQUEST_BACKUP = 131;
// The request carries the backup name alone. The reply holds a success flag, the description, the
// date as a double and the table names, in that order.
inline constexpr uint16_t REQUEST_BACKUPINFO = 132;
// Takes the name, the table list and the two callback flags; the reply is one boolean.
inline constexpr uint16_t REQUEST_RESTORE = 133;
// The list is grouped by subject and not by value, so 450 stands here although the next group
// starts at 140. Search the whole list before assigning a number.
inline constexpr uint16_t REQUEST_TABLEEXISTS = 450;

// Cursors and table maintenance.
inline constexpr uint16_t REQUEST_CREATECURSOR = 140;
inline constexpr uint16_t REQUEST_OPENCURSOR = 150;
inline constexpr uint16_t REQUEST_CLOSECURSOR = 160;
inline constexpr uint16_t REQUEST_FREECURSOR = 170;
inline constexpr uint16_t REQUEST_SETINDEXNAME = 180;
inline constexpr uint16_t REQUEST_SETTOBEGIN = 190;
inline constexpr uint16_t REQUEST_SETTOEND = 200;
inline constexpr uint16_t REQUEST_SETTORECNO = 210;
inline constexpr uint16_t REQUEST_SETTOCURSOR = 220;
inline constexpr uint16_t REQUEST_GETCURRECORD = 230;
inline constexpr uint16_t REQUEST_CLONECURRECORD = 240;
inline constexpr uint16_t REQUEST_GETNEXTRECORD = 250;
inline constexpr uint16_t REQUEST_GETPRIORRECORD = 260;
inline constexpr uint16_t REQUEST_APPENDRECORD = 270;
inline constexpr uint16_t REQUEST_MODIFYRECORD = 280;
inline constexpr uint16_t REQUEST_DELETERECORD = 290;
inline constexpr uint16_t REQUEST_CANCELRECORD = 300;
inline constexpr uint16_t REQUEST_FLUSHBUFFERS = 310;
inline constexpr uint16_t REQUEST_FLUSHOSBUFFERS = 320;
inline constexpr uint16_t REQUEST_REFRESH = 330;
inline constexpr uint16_t REQUEST_SETTOBOOKMARK = 340;
inline constexpr uint16_t REQUEST_FIND = 350;
inline constexpr uint16_t REQUEST_LOCATE = 360;
inline constexpr uint16_t REQUEST_SETRANGE = 370;
inline constexpr uint16_t REQUEST_RESETRANGE = 380;
inline constexpr uint16_t REQUEST_LOCKTABLE = 390;
inline constexpr uint16_t REQUEST_UNLOCKTABLE = 400;
inline constexpr uint16_t REQUEST_UNLOCKRECORD = 410;
inline constexpr uint16_t REQUEST_LOCKSEMAPHORE = 420;
inline constexpr uint16_t REQUEST_UNLOCKSEMAPHORE = 430;
inline constexpr uint16_t REQUEST_GETDATAHEADER = 440;
// Directly follows REQUEST_TABLEEXISTS, which is 450 and listed with the databases.
inline constexpr uint16_t REQUEST_TABLESIZE = 451;
inline constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 600;
inline constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 610;
inline constexpr uint16_t REQUEST_DELETEINDEX = 620;
inline constexpr uint16_t REQUEST_DELETEALLINDEXES = 630;
inline constexpr uint16_t REQUEST_OPENBLOB = 640;
inline constexpr uint16_t REQUEST_FREEBLOB = 650;
inline constexpr uint16_t REQUEST_FREEALLBLOBS = 660;
inline constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 710;
inline constexpr uint16_t REQUEST_ADDEXPRFILTER = 720;
inline constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 730;
inline constexpr uint16_t REQUEST_DROPFILTER = 740;
inline constexpr uint16_t REQUEST_ACTIVATEFILTER = 750;
inline constexpr uint16_t REQUEST_DEACTIVATEFILTER = 760;
// The record block requests run from 1270 to 1360 and so start above 1250, the highest
// administration code.
inline constexpr uint16_t REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr uint16_t REQUEST_READPRIORRECORDBLOCK = 1280;
inline constexpr uint16_t REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr uint16_t REQUEST_READLASTRECORDBLOCK = 1300;
inline constexpr uint16_t REQUEST_READABSOLUTERECORDBLOCK = 1310;
inline constexpr uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 1320;
inline constexpr uint16_t REQUEST_REFRESHRECORDBLOCK = 1330;
inline constexpr uint16_t REQUEST_ADDRECORDBLOCK = 1340;
inline constexpr uint16_t REQUEST_UPDATERECORDBLOCK = 1350;
inline constexpr uint16_t REQUEST_DELETERECORDBLOCK = 1360;
// From here the values drop back to 470 and rise by ten to 590, filling the space between
// REQUEST_TABLESIZE at 451 and REQUEST_ADDPRIMARYINDEX at 600.
inline constexpr uint16_t REQUEST_CREATETABLE = 470;
inline constexpr uint16_t REQUEST_ALTERTABLE = 480;
inline constexpr uint16_t REQUEST_REPAIRTABLE = 490;
inline constexpr uint16_t REQUEST_UPGRADETABLE = 500;
inline constexpr uint16_t REQUEST_EMPTYTABLE = 510;
inline constexpr uint16_t REQUEST_DELETETABLE = 520;
inline constexpr uint16_t REQUEST_RENAMETABLE = 530;
inline constexpr uint16_t REQUEST_OPTIMIZETABLE = 540;
inline constexpr uint16_t REQUEST_COPYTABLE = 550;
inline constexpr uint16_t REQUEST_IMPORTTABLE = 560;
inline constexpr uint16_t REQUEST_EXPORTTABLE = 570;
inline constexpr uint16_t REQUEST_LOADFROMSTREAM = 580;
inline constexpr uint16_t REQUEST_SAVETOSTREAM = 590;

// SQL statements.
inline constexpr uint16_t REQUEST_CREATESTMT = 790;
inline constexpr uint16_t REQUEST_PREPARESTMT = 800;
inline constexpr uint16_t REQUEST_EXECUTESTMT = 810;
inline constexpr uint16_t REQUEST_FREESTMT = 820;
// The last value before the administration requests, which begin at 840 with
// REQUEST_CHANGEUSERPASSWORD. A further statement code cannot simply continue the step of ten.
inline constexpr uint16_t REQUEST_SAVERESULT = 830;

}  // namespace kolvex
