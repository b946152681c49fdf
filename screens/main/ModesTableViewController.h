// The mode picker: every mode of the table by name in ascending VIS code, the current
// one checked; a tap makes the tapped mode current.
#pragma once

#include <cstdint>
#include <optional>

#include "screens/TableScreen.h"

namespace corvilux {

class ModesTableViewController : public TableScreen {
    Q_OBJECT
public:
    explicit ModesTableViewController(QWidget* parent = nullptr);

    // Reloads and scrolls the current mode's row to the top.
    void scrollToCheckedRow();
    // The VIS code of row, by walking the codes 0 to 255; nothing past the last mode.
    static std::optional<int32_t> modeForRow(int row);

protected:
    int numberOfRows() override;
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
};

} // namespace corvilux
