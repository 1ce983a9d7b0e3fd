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
// as data attributes (data-act, data-prm) and post them through the form function of
// their page (data-comp, the list "wmel" when none is named); a link with data-clear
// empties that field first (ending a search).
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
  var link = event.target.closest ? event.target.closest(".emlact, .emlmove") : null;
  if (!link) return;
  event.preventDefault();
  if (link.classList.contains("emlmove")) {
    wmMoveTicked();
    return;
  }
  if (link.dataset.clear) {
    var field = document.getElementById(link.dataset.clear);
    if (field) field.value = "";
  }
  wmAction(link.dataset.comp || "wmel", link.dataset.act, link.dataset.prm);
});

document.addEventListener("keydown", function (event) {
  if (event.key === "Enter" && event.target && event.target.id === "emlsearch") {
    event.preventDefault();
    wmListAction("se", "rfrsh");
  }
});

// The built-in rows of the list (a list template without a row template): the row under
// the pointer and the ticked rows are marked.
function ron(n) {
  var row = document.getElementById("row" + n);
  if (row) row.classList.add("elrhover");
}
function rof(n) {
  var row = document.getElementById("row" + n);
  if (row) row.classList.remove("elrhover");
}
function sr(n) {
  var row = document.getElementById("row" + n);
  var box = document.getElementById("chk" + n);
  if (row && box) row.classList.toggle("elrticked", box.checked);
}
