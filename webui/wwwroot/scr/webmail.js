// The webmail page's scripts. The folder list page writes every folder it shows into
// wmFolderList (its position, its parent's position or -1, its title, its whole path and
// whether it is shared), so that the page's other parts can offer the folders (as move
// targets, say) without asking the server again.
var wmFolderList = {
  selected: -1,
  folders: [],
  clear: function (selected) {
    this.selected = selected;
    this.folders = [];
  },
  add: function (id, parent, title, path, shared) {
    this.folders[id] = {id: id, parent: parent, title: title, path: path, shared: shared};
  },
  // The folder of that path (ignoring case), or null.
  find: function (path) {
    var wanted = String(path).toLowerCase();
    for (var i = 0; i < this.folders.length; i++) {
      var folder = this.folders[i];
      if (folder && folder.path.toLowerCase() === wanted) return folder;
    }
    return null;
  },
  selectedFolder: function () {
    return this.selected >= 0 && this.selected < this.folders.length ? this.folders[this.selected] : null;
  }
};

// The message list and the message view. Their links carry their action and parameter
// as data attributes (data-act, data-prm), which scr/components.js posts through the
// form function of their component (data-comp, else the one whose frame holds them).
function wmListAction(act, prm) {
  return wmAction("wmel", act, prm);
}
function wmAction(component, act, prm) {
  if (typeof window[component] === "function") window[component](act, prm);
  return false;
}

// Moves the ticked messages into the folder chosen in the list's folder selector and
// removes them from their folders: "movepurge<keys>to<folder>".
function wmMoveTicked() {
  var keys = [];
  var boxes = document.querySelectorAll("#webmaillist input.elcb:checked");
  for (var i = 0; i < boxes.length; i++) keys.push(boxes[i].value);
  var target = document.getElementById("emlfolders");
  if (!keys.length || !target || !target.value) return false;
  // The list's form posts the parameter as it is (encoded for the form and decoded by
  // the server once), so the folder's name goes in unchanged.
  return wmListAction("eml", "movepurge" + keys.join(",") + "to" + target.value);
}

document.addEventListener("click", function (event) {
  var link = event.target.closest ? event.target.closest(".emlmove") : null;
  if (!link) return;
  event.preventDefault();
  wmMoveTicked();
});

document.addEventListener("keydown", function (event) {
  if (event.key === "Enter" && event.target && event.target.id === "emlsearch") {
    event.preventDefault();
    wmListAction("se", "rfrsh");
  }
});

// The built-in rows of the list (a list template without a row template): the row under
// the pointer and the ticked rows are marked.
function wmRowOf(event) {
  return event.target.closest ? event.target.closest("#webmaillist .elr[id^=row]") : null;
}
document.addEventListener("mouseover", function (event) {
  var row = wmRowOf(event);
  if (row) row.classList.add("elrhover");
});
document.addEventListener("mouseout", function (event) {
  var row = wmRowOf(event);
  if (row && !row.contains(event.relatedTarget)) row.classList.remove("elrhover");
});
document.addEventListener("change", function (event) {
  var row = wmRowOf(event);
  if (row && event.target.classList.contains("elcb")) row.classList.toggle("elrticked", event.target.checked);
});

// What the page's templates hand over as data: the folders the folder list shows
// (#wmfolderdata, one element a folder) and the addresses the compose form offers
// (#wmaddresses, a text of quoted addresses).
document.addEventListener("DOMContentLoaded", function () {
  var data = document.getElementById("wmfolderdata");
  if (data) {
    wmFolderList.clear(parseInt(data.dataset.selected, 10));
    var folders = data.querySelectorAll("[data-id]");
    for (var i = 0; i < folders.length; i++) {
      var folder = folders[i].dataset;
      wmFolderList.add(parseInt(folder.id, 10), parseInt(folder.parent, 10), folder.title, folder.path,
                       folder.shared === "1" || folder.shared === "true");
    }
  }
  var addresses = document.getElementById("wmaddresses");
  if (addresses) {
    window.wmAddresses = (addresses.textContent.match(/"[^"]*"/g) || []).map(function (quoted) {
      return quoted.slice(1, -1);
    });
  }
});
