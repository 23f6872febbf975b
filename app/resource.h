/* Resource ids, shared by the code and the resource script. Plain numbers only: the resource
   compiler reads this file too. */
#ifndef SKELVORIN_APP_RESOURCE_H
#define SKELVORIN_APP_RESOURCE_H

#define IDS_TITLE 1
#define IDS_CLASS_NAME 3
#define IDR_ACCEL 3
#define IDI_APP 101
#define IDD_ABOUT 103
#define IDM_ABOUT 40003

#ifdef RC_INVOKED
/* The script's spelling of the platform constants it uses; the code takes them from the
   platform. */
#define LANG_ENGLISH 0x09
#define SUBLANG_ENGLISH_US 0x01

#define IDOK 1
#define IDC_STATIC (-1)

#define WS_POPUP 0x80000000
#define WS_CHILD 0x40000000
#define WS_VISIBLE 0x10000000
#define WS_CAPTION 0x00C00000
#define WS_GROUP 0x00020000
#define WS_EX_CAPTIONOKBTN 0x80000000
#define DS_SETFONT 0x40
#define SS_LEFT 0x00000000
#define SS_ICON 0x00000003
#define SS_NOPREFIX 0x00000080
#endif

#endif
