#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace tessaline {

// Asks where to save a file with GTK's own dialog (the desktop's, through its portal, where there
// is one), modal over the window of `over`, opening in `folder` with `suggestedName` filled in.
// The dialog itself asks before the user picks a file that exists. `answer` is called once with
// the chosen path, or nothing when the user cancels; not at all once `alive` has expired.
void askWhereToSave(GtkWidget* over, const std::string& folder, const std::string& suggestedName,
                    std::weak_ptr<void> alive, std::function<void(std::optional<std::string> path)> answer);

}  // namespace tessaline
