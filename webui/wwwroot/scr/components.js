// The component forms of the pages whose policy runs no inline script (webmail, the
// archive). Each component's frame is marked data-component="<name>"; the page gets the
// component's form function <name>(act, prm), which posts the page's form "frmcomps"
// for that component. A link with data-act posts its action and data-prm through the
// function of data-comp (else of the component whose frame holds it); one with
// data-clear empties that field first (ending a search). A picture with data-maxwidth is
// at most as wide as that expression of the page's width says.

function wmcPost(component, act, prm) {
  var form = document.forms.frmcomps;
  if (!form) return false;
  form.act.value = act;
  form.prm.value = prm;
  form.acomp.value = component;
  form.submit();
  return false;
}

function wmcDefineForms() {
  var frames = document.querySelectorAll("[data-component]");
  for (var i = 0; i < frames.length; i++) {
    var name = frames[i].dataset.component;
    if (!/^[A-Za-z0-9_]+$/.test(name) || typeof window[name] === "function") continue;
    window[name] = wmcPost.bind(null, name);
  }
}

// The width of a width expression: numbers, + - * / and parentheses, and the page's
// width as document.body.clientWidth or window.innerWidth; NaN for anything else. It is
// worked out here, as the policy runs no script the page itself would hold.
function wmcWidth(expression) {
  var text = String(expression)
      .replace(/document\.body\.clientWidth/g, String(document.body.clientWidth))
      .replace(/window\.innerWidth/g, String(window.innerWidth));
  var tokens = text.match(/\d+(\.\d+)?|[-+*\/()]|\S/g) || [];
  var at = 0;
  function sum() {
    var value = product();
    while (tokens[at] === "+" || tokens[at] === "-") value = tokens[at++] === "+" ? value + product() : value - product();
    return value;
  }
  function product() {
    var value = unary();
    while (tokens[at] === "*" || tokens[at] === "/") value = tokens[at++] === "*" ? value * unary() : value / unary();
    return value;
  }
  function unary() {
    if (tokens[at] === "-") { at++; return -unary(); }
    if (tokens[at] === "(") {
      at++;
      var value = sum();
      return tokens[at++] === ")" ? value : NaN;
    }
    var number = Number(tokens[at++]);
    return tokens[at - 1] !== undefined && /^\d/.test(tokens[at - 1]) ? number : NaN;
  }
  var width = sum();
  return at === tokens.length ? width : NaN;
}

function wmcLimitPicture(picture) {
  var width = wmcWidth(picture.dataset.maxwidth);
  if (!isNaN(width)) picture.style.maxWidth = Math.max(0, width) + "px";
}

document.addEventListener("DOMContentLoaded", function () {
  wmcDefineForms();
  var pictures = document.querySelectorAll("img[data-maxwidth]");
  for (var i = 0; i < pictures.length; i++) if (pictures[i].complete) wmcLimitPicture(pictures[i]);
});

document.addEventListener("load", function (event) {
  var picture = event.target;
  if (picture && picture.tagName === "IMG" && picture.dataset.maxwidth !== undefined) wmcLimitPicture(picture);
}, true);

document.addEventListener("click", function (event) {
  var link = event.target.closest ? event.target.closest("[data-act]") : null;
  if (!link) return;
  event.preventDefault();
  var frame = link.closest("[data-component]");
  var component = link.dataset.comp || (frame ? frame.dataset.component : "");
  if (link.dataset.clear) {
    var field = document.getElementById(link.dataset.clear);
    if (field) field.value = "";
  }
  wmcDefineForms();
  if (typeof window[component] === "function") window[component](link.dataset.act, link.dataset.prm || "");
});
