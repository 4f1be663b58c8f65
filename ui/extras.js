// Pack-page extras: arrive together with the full page.
(function () {})();
