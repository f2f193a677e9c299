#pragma once

#include <Qt>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace app::ui {

// The keyboard over a painted list row that carries buttons (see card_row_painter.h), while its
// list has the keyboard. The ring stands on the row itself or on one of its buttons: Left and Right
// move it from the row to its first button and on, stopping at either end; Space, Return and
// Enter press the button it stands on.
//
// key is the pressed key; buttons are the current row's buttons that can be pressed, in order, or
// nullopt when no row is current; focused is the button the ring stands on (nullopt: the row).
// setFocused(std::optional<Action>) moves the ring, press(Action) presses a button. True when the
// key was taken; false for other keys and for a press with the ring on the row or no row current,
// which the list then handles (Enter on a row opens it).
template <typename Action, typename SetFocused, typename Press>
bool handleRowButtonKey(int key, const std::optional<std::vector<Action>>& buttons, std::optional<Action> focused,
                        SetFocused&& setFocused, Press&& press) {
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Left: {
        if (!buttons) return true;
        // The row itself comes before its first button.
        std::vector<std::optional<Action>> stops{std::nullopt};
        for (const Action button : *buttons) stops.emplace_back(button);
        int at = 0;
        for (int i = 0; i < int(stops.size()); ++i) {
            if (stops[std::size_t(i)] == focused) at = i;
        }
        const int step = key == Qt::Key_Right ? 1 : -1;
        setFocused(stops[std::size_t(std::clamp(at + step, 0, int(stops.size()) - 1))]);
        return true;
    }
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!buttons || !focused) return false;
        press(*focused);
        return true;
    default: return false;
    }
}

}  // namespace app::ui
