% The help texts beside the modules: they show without a warning, name what
% a user needs (call forms, every option with its default, the modes, the
% missing-value rule), their examples run, and the m-file of a module that
% was not built says how to build it.
1;

% The lines under "Example:" of a help text, as code.
function code = exampleOf(text)
  lines = strsplit(text, "\n", "CollapseDelimiters", false);
  at = find(~cellfun(@isempty, regexp(lines, '^\s*Example:\s*$', 'once')), 1);
  assert(~isempty(at), 'no example');
  code = {};
  for i = at + 1:numel(lines)
    if isempty(strtrim(lines{i}))
      break;
    end
    code{end + 1} = strtrim(lines{i}); %#ok<AGROW>
  end
  code = strjoin(code, "\n");
end

function runExample(name)
  code = exampleOf(get_help_text(name));
  evalc(code);                               % its own workspace: this function's
end

% ---- first, while no module is loaded: the m-file of a missing module ----
here = fileparts(which('Kelvane'));
empty = tempname();
mkdir(empty);
copyfile(fullfile(here, 'Kelvane.m'), empty);
copyfile(fullfile(here, 'Torvish.m'), empty);
addpath(empty);
for name = {'Kelvane', 'Torvish'}
  try
    feval(name{1}, ones(19), 5, 1, 200);
    error('%s.m ran without an error', name{1});
  catch err
    assert(strcmp(err.identifier, [name{1} ':notBuilt']), 'unexpected error "%s"', err.message);
    assert(~isempty(strfind(err.message, 'make octave')) && ~isempty(strfind(err.message, 'build_mex')), ...
           'the message does not say how to build: "%s"', err.message);
  end
end
rmpath(empty);
confirm_recursive_rmdir(false, 'local');
rmdir(empty, 's');
assert(strcmp(which('Kelvane'), fullfile(here, ['Kelvane.' mexext()])));

% ---- help shows without a warning, for the modules and the m-functions ----
names = {'Kelvane', 'Torvish', 'rankKernels', 'kernelRecoveryScore', 'kernelPowerSpectrum', ...
         'strokeKernel', 'kelvaneDemo', 'build_mex'};
for name = names
  lastwarn('');
  shown = evalc(['help ' name{1}]);
  [message, id] = lastwarn();
  assert(isempty(message), 'help %s warned: %s (%s)', name{1}, message, id);
  assert(~isempty(strfind(shown, upper(name{1}))), 'help %s shows no help text', name{1});
end

% ---- what the texts must name ----
text = get_help_text('Kelvane');
for needed = {'[lastKernels, medianKernels] = Kelvane(powerSpectrum, kernelSize, numTries, numIterations)', ...
              'floor(N/2)+1', 'W x W x numTries', 'normalised to sum 1', 'rankKernels'}
  assert(~isempty(strfind(text, needed{1})), 'help Kelvane does not name %s', needed{1});
end
defaults = {'mode', '''hio-er''', 'betaER', '1.0', 'betaHIO', '0.85', 'alphaRA1', '1.0', ...
            'alphaRA2', '0.95', 'numIterationsHIO', '250', 'numIterationsER', '50', ...
            'numRecentKernels', 'min(numIterations-100, 250)', 'noiseThreshold', '0', ...
            'initialGuess', '(random)', 'supportMask', '(box)', 'givenPhases', '(none)'};
for i = 1:2:numel(defaults)
  pattern = ['''' defaults{i} '''\s+' regexptranslate('escape', defaults{i + 1})];
  assert(~isempty(regexp(text, pattern, 'once')), 'help Kelvane: no default for %s', defaults{i});
end
for mode = {'er', 'hio', 'hio-er', 'hpr', 'raar'}
  assert(~isempty(regexp(text, ['\n\s+''' mode{1} '''\s'], 'once')), 'help Kelvane: mode %s', mode{1});
end
text = get_help_text('Torvish');
for needed = {'bins = Torvish(x, y, imgBlur, isMean)', '[bins, binsGrouped] = Torvish(x, y, imgBlur, isMean)', ...
              'binsPerDirection = Torvish(xVec, yVec, imgBlurX'', imgBlurY)', '1 x 2N', '2N x K', ...
              'less than 100', 'NaN samples', 'sum mode', 'mean mode', 'Error, expected x > abs(y)'}
  assert(~isempty(strfind(text, needed{1})), 'help Torvish does not name %s', needed{1});
end

% ---- the examples run ----
for name = {'Kelvane', 'Torvish', 'rankKernels', 'kernelRecoveryScore', 'kernelPowerSpectrum', 'strokeKernel'}
  try
    runExample(name{1});
  catch err
    error('the example of help %s fails: %s', name{1}, err.message);
  end
end
disp('test_help: ok');
