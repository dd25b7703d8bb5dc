/* Resource ids shared by updater.rc and the updater's code. */
#ifndef KESTREL_RESOURCES_IDS_H
#define KESTREL_RESOURCES_IDS_H

/* String table: the block of ids 0 to 15 (0 and 15 empty), and ids 16 to 18. */
#define IDS_CALL_SUPPORT 1
#define IDS_SELFCHECK_FAILED 2
#define IDS_WRONG_WINDOWS 3
#define IDS_UPDATE_FAILED 4
#define IDS_ALREADY_CURRENT 5
#define IDS_RENAME_FAILED 6
#define IDS_OLD_SAVED_AS 7
#define IDS_UPDATE_SUCCESSFUL 8
#define IDS_INSERT_MASTER 9
#define IDS_UPDATE_MASTER 10
#define IDS_LABEL_NOT_FOUND 11
#define IDS_UNKNOWN_VERSION 12
#define IDS_DISK_FULL 13
#define IDS_SELFCHECK_CODE 14
#define IDS_UPDATE_COMPLETED 16
#define IDS_COMPLETED_NO_BACKUP 17
#define IDS_SETUP_COMPLETED 18

/* Controls of the dialog "UPDATE"; the Exit button is IDCANCEL (2). */
#define IDC_UPDATE_INSTALLED 101
#define IDC_UPDATE_MASTER 102

/* RCDATA numbers. Chunks run from 2 upward. */
#define RC_PAYLOAD_HEADER 1
#define RC_FIRST_CHUNK 2
#define RC_PAYLOAD_DIGEST 98
#define RC_INTEGRITY_STAMP 99

#endif
