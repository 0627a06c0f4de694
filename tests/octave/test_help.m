% The help of every toolbox function, walked from the toolbox folder: it
% shows without a warning, starts with the name and a summary, shows how to
% call the function, says what it returns, gives an example that runs, and
% its "See also" names exist.  Every private function starts with a comment
% that says what it does.  A function added later is walked too.
toolbox = fileparts(which('rankKernels'));
listing = dir(fullfile(toolbox, '*.m'));
names = setdiff(regexprep({listing.name}, '\.m$', ''), {'Contents'});

% Examples that cannot run here, and why; every other example runs.
notRun = struct('build_mex', 'it builds the modules into the toolbox folder (tests/build runs build_mex)', ...
                'kelvaneDemo', 'it runs for minutes and writes pictures; its own test runs it at one size');
camera = '/usr/lib/python3/dist-packages/skimage/data/camera.png';

failures = {};
work = tempname();
mkdir(work);
previous = cd(work);
cleanup = onCleanup(@() cd(previous));
for name = names
  name = name{1};
  problem = '';
  lastwarn('');
  shown = evalc(['help ' name]);
  text = get_help_text(name);
  example = regexp(text, '\n\s*Example:\s*\n(.*?)\n\s*\n', 'tokens', 'once');
  seeAlso = regexp(text, 'See also\s+([^\n]*(\n%?\s+[^\n]*)*?)\.?\s*$', 'tokens', 'once');
  % Call forms: lines "[a, b] = name(...)", "a = name(...)" or "name(...)";
  % every output they name must be described further on.
  calls = regexp(text, ['\n\s*(\[[^\]\n]*\]\s*=\s*|\w+\s*=\s*)?' name '(\(|\s*\n)'], 'tokens');
  outputs = {};
  for call = calls
    outputs = union(outputs, regexp(call{1}{1}, '\w+', 'match'));
  end
  undescribed = '';
  for output = outputs
    if numel(strfind(text, output{1})) < 2 && isempty(undescribed)
      undescribed = output{1};
    end
  end
  if ~isempty(lastwarn())
    problem = sprintf('help warned: %s', lastwarn());
  elseif isempty(strfind(shown, upper(name))) || isempty(regexp(text, ['^\s*' upper(name) '\s+\S'], 'once'))
    problem = 'help does not start with the name in capitals and a summary';
  elseif isempty(calls)
    problem = 'help shows no call form';
  elseif ~isempty(undescribed)
    problem = sprintf('help does not say what the output %s is', undescribed);
  elseif isempty(outputs) && isempty(regexp(text, '([Rr]eturns|[Ww]rites|[Bb]uilds)', 'once'))
    problem = 'help does not say what the function returns or does';
  elseif isempty(example)
    problem = 'help has no "Example:" paragraph';
  elseif isempty(seeAlso)
    problem = 'help has no "See also" line';
  else
    for other = regexp(seeAlso{1}, '\w+', 'match')
      if ~any(exist(other{1}) == [2 3 5])
        problem = sprintf('"See also" names %s, which does not exist', other{1});
      end
    end
  end
  if isempty(problem) && ~isfield(notRun, name) && (isempty(strfind(example{1}, camera)) || exist(camera, 'file'))
    try
      evalc(example{1});
    catch err
      problem = sprintf('the example fails: %s', err.message);
    end
  end
  if ~isempty(problem)
    failures{end + 1} = sprintf('%s: %s', name, problem);   %#ok<AGROW>
  end
end

listing = dir(fullfile(toolbox, 'private', '*.m'));
for file = {listing.name}
  % The comment before the function line, or the help after it.
  lines = strsplit(fileread(fullfile(toolbox, 'private', file{1})), "\n");
  if isempty(regexp(lines{1}, '^%\s*\S', 'once')) && isempty(regexp(lines{2}, '^%\s*\S', 'once'))
    failures{end + 1} = sprintf('private/%s: does not start with a comment saying what it does', file{1});   %#ok<AGROW>
  end
end
clear cleanup

reportFailures(failures, 'test_help');
printf('test_help: %d functions and %d private ones walked\n', numel(names), numel(listing));
