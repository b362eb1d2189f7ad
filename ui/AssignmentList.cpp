// The Assignment page's list: filling it, following the printer list, and reading and writing rows.
#include "ui/Assignment.h"

#include "config/ResourceText.h"
#include "platform/text.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiResources.h"
#include "ui/PrinterListSnapshot.h"

namespace {

constexpr size_t kGrowStep = 10;  // the record list grows in blocks of ten

std::u16string Decimal(LONG id) { return kv::text::FromUtf8(std::to_string(id)); }

// A row's ID column read as a decimal number (0 for anything else).
LONG ParseId(const std::u16string& text) {
    LONG value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return 0;
        // Computed in long long and capped at the largest LONG, so that a long digit string cannot
        // overflow: "3000000000" reaches 300000000 after nine digits, and the tenth would give
        // 3000000000, which becomes 2147483647.
        value = static_cast<LONG>(std::min<long long>(static_cast<long long>(value) * 10 + (c - u'0'), 0x7FFFFFFF));
    }
    return value;
}

}  // namespace

int CAssignment::RowCount() const { return static_cast<int>(::SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0)); }

std::u16string CAssignment::RowText(int row, int column) const {
    // Cleared beforehand, so a row that does not exist reads as empty text. The size counts the
    // terminator, so at most 511 characters come back.
    WCHAR text[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    ::SendMessageW(m_list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
}

void CAssignment::SetRowText(int row, int column, const std::u16string& text) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<LPWSTR>(text.c_str());
    ::SendMessageW(m_list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

bool CAssignment::RowChecked(int row) const {
    const auto state = static_cast<UINT>(::SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
    // The message returns only the bits of the mask, so the shift leaves the bare image index:
    // 0x2000 gives 2 (ticked), 0x1000 gives 1 (clear).
    return (state >> 12) == 2;
}

// The list reports the change with LVN_ITEMCHANGED before this returns, so OnItemChanged runs
// inside the call. Callers that fill the list clear m_fillGuard first, or the marks would be put
// back for a user without the right to change.
void CAssignment::SetRowChecked(int row, bool checked) {
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void CAssignment::WriteRow(int row, const CPrinterInfo& record) {
    SetRowText(row, 0, record.m_name);
    // Column 1 must hold the plain decimal ID, because ReloadFromPrinterList reads it back with
    // ParseId to match rows with records.
    SetRowText(row, 1, Decimal(record.m_printerId));
    SetRowChecked(row, record.m_enabled != 0);
    SetRowText(row, 2, record.m_class);
}

void CAssignment::CopyRecordsFromSnapshot() {
    // The configuration lock first, the printer list's lock (the snapshot's) inside it; the list's lock goes
    // as soon as the copies are made, so nothing the rows set off runs under it.
    kv::ui::CConfGuiLock lock;
    CPrinterListSnapshot snapshot(kv::ui::GuiPrinterList());
    m_records.clear();
    // Rounds the capacity up to a full block: 23 records give (23 + 9) / 10 * 10 = 30, 20 stay 20,
    // and none reserves nothing.
    m_records.reserve((snapshot.Records().size() + kGrowStep - 1) / kGrowStep * kGrowStep);
    // Copies the record itself, not the pointer, so the page can edit its records without touching
    // the printer list.
    for (const auto& record : snapshot.Records()) m_records.push_back(*record);
}

// Builds the list from nothing, columns included, and can therefore be called again for a reload.
// It returns false only when a column cannot be inserted, and then the records are not copied.
bool CAssignment::FillList() {
    ::SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    ::SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES);
    // Removes column 0 until the message fails, which means that none is left; a second fill would
    // otherwise add three more.
    while (::SendMessageW(m_list, LVM_DELETECOLUMN, 0, 0)) {
    }
    RECT client{};
    ::GetClientRect(m_list, &client);
    // Leaves room for a vertical scroll bar, so that its appearance does not force a horizontal
    // one.
    const int width = static_cast<int>(client.right) - GetSystemMetrics(SM_CXVSCROLL);
    const struct {
        UINT header;
        int percent;
    } columns[] = {{kv::ui::IDS_COLUMN_PRINTER, 70}, {kv::ui::IDS_COLUMN_ID, 15}, {kv::ui::IDS_COLUMN_CLASS, 15}};
    for (int i = 0; i < 3; ++i) {
        const std::u16string header = kv::config::LoadResourceText(columns[i].header);
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        // A client width of 417 with a scroll bar of 17 leaves 400, which gives columns of 280, 60
        // and 60.
        column.cx = width * columns[i].percent / 100;
        column.pszText = const_cast<LPWSTR>(header.c_str());
        column.iSubItem = i;
        if (::SendMessageW(m_list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)) < 0)
            return false;
    }
    CopyRecordsFromSnapshot();
    // Lets the marks set below stand for a user who may not change them; OnItemChanged would
    // otherwise put them back.
    m_fillGuard = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<LPWSTR>(m_records[i].m_name.c_str());
        const int row = static_cast<int>(::SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (row < 0) continue;
        SetRowText(row, 1, Decimal(m_records[i].m_printerId));
        SetRowChecked(row, m_records[i].m_enabled != 0);
        SetRowText(row, 2, m_records[i].m_class);
    }
    m_fillGuard = 1;
    return true;
}

// Brings the rows in line with a fresh copy of the records without emptying the list, so rows that
// remain are updated in place. Stale rows have to go before new ones are inserted, because the
// second pass compares by position.
void CAssignment::ReloadFromPrinterList() {
    if (m_list == nullptr) return;
    // Read before any row changes; -1 stands for an empty list.
    const int top = RowCount() > 0 ? static_cast<int>(::SendMessageW(m_list, LVM_GETTOPINDEX, 0, 0)) : -1;
    CopyRecordsFromSnapshot();
    // Rows of printers that are gone go first, from the last row up.
    for (int row = RowCount() - 1; row >= 0; --row) {
        // A deletion shifts only the rows below it, which have been visited already, so the row
        // numbers still to come stay right.
        const LONG id = ParseId(RowText(row, 1));
        const bool known = std::any_of(m_records.begin(), m_records.end(),
                                       [id](const CPrinterInfo& r) { return r.m_printerId == id; });
        if (!known) ::SendMessageW(m_list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
    }
    // Then every record in ID order: its row is where it is, or a new one is put there.
    m_fillGuard = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const int row = static_cast<int>(i);
        // With stale rows gone, another ID at this place means that the record has no row yet. For
        // rows 1, 3 and records 1, 2, 3, row 1 holds 3 instead of 2, so 2 is inserted there and 3
        // moves to row 2, where it matches.
        if (row >= RowCount() || ParseId(RowText(row, 1)) != m_records[i].m_printerId) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.pszText = const_cast<LPWSTR>(m_records[i].m_name.c_str());
            ::SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        WriteRow(row, m_records[i]);
    }
    m_fillGuard = 1;
    // The former top row is used if it still exists. With a former top of 5 and 3 rows left, row 0
    // is taken, and an empty list gets no focus.
    const int focus = top >= 0 && top < RowCount() ? top : (RowCount() > 0 ? 0 : -1);
    if (focus >= 0) {
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(focus), reinterpret_cast<LPARAM>(&item));
        ::SendMessageW(m_list, LVM_SETSELECTIONMARK, 0, focus);
        ::SendMessageW(m_list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(focus), FALSE);
    }
}

int CAssignment::SelectedCount() const {
    return m_list != nullptr ? static_cast<int>(::SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0)) : 0;
}

int CAssignment::FirstSelected() const {
    // Starting from -1 includes row 0 in the search. The result is -1 when no row is selected.
    return m_list != nullptr ? static_cast<int>(::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)) : -1;
}
