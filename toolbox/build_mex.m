function build_mex(varargin)
%BUILD_MEX  Build the Kelvane and Torvish modules with the host's own mex (MATLAB or Octave).
%
%   build_mex
%   build_mex('name', value, ...)
%
%   Compiles each module from its sources in the source tree (kelvane/ and
%   torvish/, every .cpp file there) with the running host's own mex
%   command, as C++17, and links Kelvane with FFTW 3 and TBB and Torvish
%   with TBB.  The modules are written beside this file, next to their help
%   texts, so that adding this folder to the path is all a user needs (git
%   ignores them there); 'outputFolder' names another folder.
%   The include folders are common/ (what the cores share), host/ (what
%   both entry files share), kelvane/ and torvish/; the host's own mex.h is used (the one under
%   tests/standaloneHost belongs to the test double of the C++ tests).
%
%   Options
%     'modules'         cell array of module names (default {'Kelvane',
%                       'Torvish'}).
%     'outputFolder'    where the modules go (default: the folder of this
%                       file).
%     'extraArguments'  cell array passed on to mex, for example
%                       {'-I/opt/fftw/include', '-L/opt/fftw/lib'} when FFTW
%                       or TBB are not installed where the compiler looks.
%
%   Needs a C++17 compiler set up for mex (MATLAB: mex -setup C++), and the
%   development files of FFTW 3 (double precision) and oneTBB; on Debian or
%   Ubuntu: sudo apt-get install libfftw3-dev libtbb-dev.  In Octave,
%   "make octave" in the repository root builds the same modules with CMake.
%
%   Example:
%     cd toolbox; build_mex; addpath(pwd); help Kelvane
%     build_mex('modules', {'Torvish'}, 'outputFolder', tempdir)
%
%   See also Kelvane, Torvish.

  here = fileparts(mfilename('fullpath'));
  options = struct('modules', {{'Kelvane', 'Torvish'}}, 'outputFolder', here, ...
                   'extraArguments', {{}});
  options = readOptions(options, varargin);
  root = findSourceTree(here);
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if ~exist(options.outputFolder, 'dir')
    mkdir(options.outputFolder);
  end

  libraries = struct('Kelvane', {{'-lfftw3', '-ltbb'}}, 'Torvish', {{'-ltbb'}});
  includes = {['-I' fullfile(root, 'common')], ['-I' fullfile(root, 'host')], ...
              ['-I' fullfile(root, 'kelvane')], ['-I' fullfile(root, 'torvish')]};
  options.floatingPointFlags = floatingPointFlags(root);

  for m = 1:numel(options.modules)
    name = options.modules{m};
    if ~isfield(libraries, name)
      error('build_mex:modules', 'unknown module "%s": the modules are Kelvane and Torvish', name);
    end
    sources = moduleSources(root, name);
    fprintf('build_mex: %s from %d sources\n', name, numel(sources));
    if isOctave
      buildInOctave(name, sources, includes, libraries.(name), options);
    else
      buildInMatlab(name, sources, includes, libraries.(name), options);
    end
  end
  fprintf('build_mex: done; the modules are in %s\n', options.outputFolder);
end

function options = readOptions(options, args)
  if mod(numel(args), 2) ~= 0
    error('build_mex:options', 'options come in name/value pairs');
  end
  for i = 1:2:numel(args)
    name = args{i};
    value = args{i + 1};
    if ~ischar(name)
      error('build_mex:options', 'option names must be text');
    end
    switch lower(name)
      case 'modules'
        if ischar(value)
          value = {value};
        end
        if ~iscellstr(value)
          error('build_mex:options', 'modules must be a cell array of module names');
        end
        options.modules = value;
      case 'outputfolder'
        if ~ischar(value) || isempty(value)
          error('build_mex:options', 'outputFolder must be a folder name');
        end
        options.outputFolder = value;
      case 'extraarguments'
        if ~iscellstr(value)
          error('build_mex:options', 'extraArguments must be a cell array of text');
        end
        options.extraArguments = value;
      otherwise
        error('build_mex:options', 'Supported options: [modules,outputFolder,extraArguments]');
    end
  end
end

% The source tree is the first folder at or above this file's folder that
% holds kelvane/Kelvane.cpp: toolbox/ and a build tree's octave/ both work.
function root = findSourceTree(here)
  root = here;
  for level = 1:4
    if exist(fullfile(root, 'kelvane', 'Kelvane.cpp'), 'file')
      return;
    end
    root = fileparts(root);
  end
  error('build_mex:sources', ['the module sources (kelvane/, torvish/) were not found above %s; ' ...
        'run build_mex from the toolbox folder of the source tree'], here);
end

% The entry file first, then every other .cpp file of the module's folder,
% so that new core files are picked up without editing this script.
% The floating-point flags of every build of the modules, from the one file
% that holds them.
function flags = floatingPointFlags(root)
  lines = regexp(fileread(fullfile(root, 'host', 'floatingPointFlags.txt')), '\r?\n', 'split');
  lines = strtrim(lines(~strncmp(lines, '#', 1)));
  flags = strjoin(lines(~cellfun(@isempty, lines)), ' ');
end

function sources = moduleSources(root, name)
  folder = fullfile(root, lower(name));
  entry = fullfile(folder, [name '.cpp']);
  if ~exist(entry, 'file')
    error('build_mex:sources', 'the entry file %s is missing', entry);
  end
  listing = dir(fullfile(folder, '*.cpp'));
  others = sort({listing.name});
  others = others(~strcmp(others, [name '.cpp']));
  sources = [{entry}, cellfun(@(f) fullfile(folder, f), others, 'UniformOutput', false)];
end

function buildInOctave(name, sources, includes, libraries, options)
  % mkoctfile leaves its object files in the current folder: use a scratch one.
  scratch = tempname();
  mkdir(scratch);
  previousFolder = pwd();
  previousFlags = getenv('CXXFLAGS');
  cleanup = onCleanup(@() restoreOctave(previousFolder, previousFlags, scratch));
  cd(scratch);
  baseFlags = previousFlags;
  if isempty(baseFlags)
    baseFlags = strtrim(mkoctfile('-p', 'CXXFLAGS'));
  end
  setenv('CXXFLAGS', [baseFlags ' -std=c++17 -O3 ' options.floatingPointFlags ...
                      ' -fvisibility=hidden -fvisibility-inlines-hidden']);
  output = fullfile(options.outputFolder, [name '.' mexext()]);
  mex('-o', output, includes{:}, sources{:}, libraries{:}, options.extraArguments{:});
  clear cleanup;
end

function restoreOctave(folder, flags, scratch)
  cd(folder);
  setenv('CXXFLAGS', flags);
  if exist(scratch, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(scratch, 's');
  end
end

function buildInMatlab(name, sources, includes, libraries, options)
  if ispc()
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17'};
  else
    flags = {['CXXFLAGS=$CXXFLAGS -std=c++17 ' options.floatingPointFlags]};
  end
  mex('-largeArrayDims', flags{:}, '-outdir', options.outputFolder, '-output', name, ...
      includes{:}, sources{:}, libraries{:}, options.extraArguments{:});
end

%!test
%! % The help shows without a warning.
%! lastwarn('');
%! assert(~isempty(strfind(evalc('help build_mex'), 'BUILD_MEX')));
%! assert(isempty(lastwarn()), 'help build_mex warned: %s', lastwarn());

%!function found = hasSourceTree()
%!  % As build_mex looks for it: at or up to three folders above this file.
%!  found = false;
%!  folder = fileparts(file_in_loadpath('build_mex.m'));
%!  for level = 1:4
%!    found = found || exist(fullfile(folder, 'kelvane', 'Kelvane.cpp'), 'file');
%!    folder = fileparts(folder);
%!  end
%!endfunction

%!testif ; hasSourceTree()
%! % Where the source tree is at hand (toolbox/ or build/octave/, not an
%! % installed package): both
%! % modules compiled with Octave's own mex, and the modules it writes work
%! % on their own in a fresh Octave.
%! output = tempname();
%! evalc('build_mex(''outputFolder'', output)');
%! for name = {'Kelvane', 'Torvish'}
%!   assert(any(exist(fullfile(output, [name{1} '.' mexext()]), 'file') == [2 3]), '%s was not built', name{1});
%! end
%! check = ['[a, b] = Kelvane(ones(19), 5, 2, 101); assert(size(a), [7 7 2]); ' ...
%!          'assert(isequaln(Torvish(2, 0, ones(4), true), [NaN NaN NaN NaN 4 4 4 4])); ' ...
%!          'assert(size(Torvish([1; 2], [2; 1], ones(8), ones(8))), [16 2]); ' ...
%!          'assert(strcmp(which(''Kelvane''), fullfile(''' output ''', [''Kelvane.'' mexext()])));'];
%! [status, shown] = system(sprintf('octave-cli --norc --no-history --no-window-system --path "%s" --eval "%s"', ...
%!                                  output, strrep(check, '"', '\"')));
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(output, 's');
%! assert(status == 0, 'the modules built by build_mex failed in a fresh Octave: %s', shown);
