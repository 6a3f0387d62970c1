// Starts the application once every script has loaded. kdApp is the program's; without it (the page opened in an
// ordinary browser) the page still shows, and every call reports that the program's interface is missing.
(function (root) {
  'use strict';
  const K = root.Kelda;
  const kd = new K.kd.KdClient(typeof root.kdApp !== 'undefined' ? root.kdApp : null);
  K.app.init(kd);
})(window);
