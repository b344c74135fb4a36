// Start-up data of the page, written by the server for each request.
if (typeof Tarnwick === "undefined") {
  var Tarnwick = {};
}
Tarnwick.Curr = {{.Curr}};
// What the dashboard knows of the service only from the service.
Tarnwick.Client = {{.Client}};
