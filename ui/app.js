// Start page: shows a few settings read through the bridge; all outside text goes in as text.
(function () {
  'use strict';

  var SHOWN = [
    ['gameDir', 'Папка игры'],
    ['memoryMb', 'Память, МБ'],
    ['channel', 'Канал обновлений'],
    ['width', 'Ширина окна игры'],
    ['height', 'Высота окна игры']
  ];

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function showSettings(settings) {
    var list = document.getElementById('settings');
    list.replaceChildren();
    SHOWN.forEach(function (row) {
      var value = settings && Object.prototype.hasOwnProperty.call(settings, row[0])
        ? settings[row[0]] : '';
      list.append(el('dt', null, row[1]), el('dd', null, typeof value === 'object' ? JSON.stringify(value) : value));
    });
  }

  function setStatus(text, isError) {
    var status = document.getElementById('status');
    status.textContent = text;
    status.classList.toggle('error', !!isError);
  }

  document.addEventListener('DOMContentLoaded', function () {
    document.getElementById('btn-close').addEventListener('click', function () {
      if (window.zelto) window.zelto.close();
    });
    if (!window.zelto) {
      setStatus('Мост к лаунчеру недоступен', true);
      return;
    }
    window.zelto.getSettings().then(function (settings) {
      setStatus('Настройки');
      showSettings(settings);
    }, function (err) {
      setStatus(err && err.message ? err.message : String(err), true);
    });
  });
})();
