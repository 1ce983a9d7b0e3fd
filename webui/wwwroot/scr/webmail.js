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
