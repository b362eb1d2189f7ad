#pragma once
// The resources of the configuration user interface: dialog templates, strings, the list's context menu and
// the icons. RegisterConfGuiResources puts them into this module's resource tables (once).
#include "platform/types.h"

namespace kv::ui {

// Dialog templates.
constexpr UINT IDD_PRINTER_CLASS = 134;
constexpr UINT IDD_SETUP = 136;
constexpr UINT IDD_ASSIGNMENT = 137;
constexpr UINT IDD_ADVANCED = 138;
constexpr UINT IDD_CONNECTION_SERVICE = 187;
constexpr UINT IDD_FILE_PRINTER = 188;
constexpr UINT IDD_DEVICE_PASSWORD = 207;

// Controls.
constexpr int IDC_LOGO_PLACEHOLDER = 1000;
constexpr int IDC_PRINTER_LIST = 1001;
constexpr int IDC_TCP_PORT = 1004;
constexpr int IDC_DEFAULT_AT_SERVER = 1009;
constexpr int IDC_CONNSVC_AUTH_KEY = 1027;
constexpr int IDC_CURRENT_PRINTER = 1030;
constexpr int IDC_CLASS_COMBO = 1031;
constexpr int IDC_CLASS_PRINTER_NAME = 1036;
constexpr int IDC_BROWSE_DIRECTORY = 1037;
constexpr int IDC_TCP_PORT_LABEL = 1040;
constexpr int IDC_BANDWIDTH = 1041;
constexpr int IDC_BANDWIDTH_LIMIT = 1042;
constexpr int IDC_CONNSVC_MODE = 1044;
constexpr int IDC_VIEWER_VERSIONS = 1046;
constexpr int IDC_PRINTTICKET_VERSION = 1047;
constexpr int IDC_INHERIT_DEFAULT = 1064;
constexpr int IDC_USE_THIS_PRINTER = 1065;
constexpr int IDC_SEND_PROPERTIES = 1074;  // the Assignment page
constexpr int IDC_USE_CONNECTION_SERVICE = 1074;  // the Advanced page
constexpr int IDC_CONNSVC_PORT = 1077;
constexpr int IDC_CONNSVC_KEEPALIVE = 1078;
constexpr int IDC_CONNSVC_RETRY = 1079;
constexpr int IDC_CONNSVC_CLIENT_ID = 1080;
constexpr int IDC_FILE_PRINTER_NAME = 1082;
constexpr int IDC_FILE_PRINTER_DIRECTORY = 1083;
constexpr int IDC_FILE_PRINTER_TITLE = 1084;
constexpr int IDC_PASSWORD = 1089;
constexpr int IDC_PASSWORD_COUNTER = 1091;
constexpr int IDC_HYPERLINK = 1092;
constexpr int IDC_CLIENT_VERSIONS = 1096;
constexpr int IDC_CONNSVC_ADDRESS = 1103;
constexpr int IDC_ADVANCED_CLOSE = 8;

// The list's context menu and its commands.
constexpr UINT IDR_ASSIGNMENT_MENU = 203;
constexpr UINT ID_ASSIGNMENT_RELOAD = 32774;
constexpr UINT ID_ASSIGNMENT_SELECT = 32777;
constexpr UINT ID_ASSIGNMENT_UNSELECT = 32778;

// Icons.
constexpr UINT IDI_SHEET = 103;
constexpr UINT IDI_LOGO = 221;

// Strings.
constexpr UINT IDS_NETWORK_ADDRESS_INVALID = 9;
constexpr UINT IDS_COLUMN_PRINTER = 11;
constexpr UINT IDS_COLUMN_ID = 12;
constexpr UINT IDS_OPERATION_NOT_ALLOWED = 19;
constexpr UINT IDS_COLUMN_CLASS = 41;
constexpr UINT IDS_CHOOSE_DIRECTORY = 57676;
constexpr UINT IDS_ENTER_VALID_NAME = 57677;
constexpr UINT IDS_CREATE_DIRECTORY = 57678;
constexpr UINT IDS_DIRECTORY_NOT_CREATED = 57679;
constexpr UINT IDS_ADD_FILE_PRINTER = 57680;
constexpr UINT IDS_CHANGE_FILE_PRINTER = 57681;
constexpr UINT IDS_PASSWORD_COUNTER = 57692;

// The maker's web address that the Setup page's (hidden) hyperlink carries.
inline constexpr const char16_t* kMakerAddress = u"https://www.kelvane.com/";

void RegisterConfGuiResources();

}  // namespace kv::ui
